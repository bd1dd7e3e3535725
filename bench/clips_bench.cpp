// Benchmark: counting and removing clips against the same system calls in a bare loop, side by
// side in one run, on a folder of 10,000 clips and 10,000 other files.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "core/paths.h"
#include "uninstall/user_data.h"
#include "win/system.h"
#include "win/unique.h"

namespace {

using setup::join_path;
using Clock = std::chrono::steady_clock;

// All listings meet 20,000 entries, and half of them must be dropped by name. The clip count is
// also the expected answer that the counting check in wmain compares against.
constexpr int CLIPS = 10000;
constexpr int OTHERS = 10000;
// An odd number of rounds gives the median a true middle value: with 21 it is the eleventh
// smallest.
constexpr int SUMMARY_ROUNDS = 21;
// Under Wine, making 10,000 files in a folder of 10,000 takes about 100 s (each creation scans
// the folder), so the removal runs few rounds.
constexpr int REMOVAL_ROUNDS = 3;

// CREATE_ALWAYS empties a file that already exists, so making a clip again under the same name
// gives it exactly the requested size. Failing to open a file ends the process, because every
// figure depends on the folder's contents.
void create_file(const std::wstring& path, size_t size) {
  setup::win::unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    std::fprintf(stderr, "cannot create a file (error %lu)\n", ::GetLastError());
    std::exit(1);
  }
  std::string bytes(size, 'x');
  DWORD written = 0;
  ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring clip_name(int i) {
  // A name such as "vorlen_00042.mp4" takes 16 characters, and even a ten-digit number would need
  // only 21, so 32 leaves room for the terminator.
  wchar_t name[32];
  std::swprintf(name, 32, L"vorlen_%05d.mp4", i);
  return name;
}

void create_clips(const std::wstring& folder) {
  // Sizes run from 64 to 70 bytes, so a wrong byte total shows up even when the count is right.
  // For 10,000 clips the sum is 640,000 + 1,428 * 21 + (0 + 1 + 2 + 3) = 669,994 bytes.
  for (int i = 0; i < CLIPS; ++i) create_file(join_path(folder, clip_name(i)), 64 + i % 7);
}

void remove_everything(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  setup::win::unique_hfind find(::FindFirstFileW(join_path(folder, L"*").c_str(), &entry));
  if (find) {
    do {
      // This also passes over "." and "..", which the listing returns as directories.
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(join_path(folder, entry.cFileName).c_str());
      }
    } while (::FindNextFileW(find.get(), &entry));
  }
  // The search handle keeps the folder open, so it is closed before the folder is removed.
  find.reset();
  ::RemoveDirectoryW(folder.c_str());
}

// The bare name test of the loops below: "vorlen_" ... ".mp4", ASCII letters folded.
bool bare_is_clip(const wchar_t* name) {
  size_t length = std::wcslen(name);
  // The prefix has 7 characters and the extension 4. Requiring 11 keeps the two from overlapping
  // and keeps name + length - 4 inside the string; "vorlen_.mp4" is the shortest name that passes.
  return length >= 11 && ::_wcsnicmp(name, L"vorlen_", 7) == 0 &&
         ::_wcsicmp(name + length - 4, L".mp4") == 0;
}

// One listing plus one attribute query per clip, as plainly as it can be written.
uint64_t bare_summary(const std::wstring& folder, uint64_t& count) {
  uint64_t bytes = 0;
  count = 0;
  WIN32_FIND_DATAW entry;
  // FindExInfoBasic leaves out the short 8.3 names and the large fetch asks for bigger batches,
  // which keeps the listing cheap.
  HANDLE find = ::FindFirstFileExW(join_path(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return 0;
  std::vector<std::wstring> clips;
  do {
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    if (bare_is_clip(entry.cFileName)) clips.push_back(join_path(folder, entry.cFileName));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  for (const std::wstring& clip : clips) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(clip.c_str(), GetFileExInfoStandard, &data)) {
      // The size comes in two 32-bit halves. High 1 and low 5 make 4,294,967,296 + 5; widening
      // before the shift keeps the high half.
      bytes += (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
    // A clip whose attributes can't be read still counts; it just adds no bytes.
    ++count;
  }
  return bytes;
}

// One listing plus one deletion per clip, then the attempt to remove the folder.
void bare_removal(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(join_path(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> clips;
  do {
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    if (bare_is_clip(entry.cFileName)) clips.push_back(join_path(folder, entry.cFileName));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  // Deleting starts only after the listing is closed, so it can't disturb the enumeration. In this
  // benchmark the other files remain, so removing the folder fails and the next run finds it in
  // place.
  for (const std::wstring& clip : clips) ::DeleteFileW(clip.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

template <class F>
double time_ms(const F& f) {
  // The clock is steady, so a change of the system time can't distort a run. The result keeps
  // fractions of a millisecond.
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's values stay in round order. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain() {
  // The process id in the name keeps two benchmarks running at once out of each other's folder.
  std::wstring folder = join_path(
      setup::win::temp_dir(), L"vorlen-clips-bench-" + std::to_wstring(::GetCurrentProcessId()));
  ::CreateDirectoryW(folder.c_str(), nullptr);
  std::printf("creating %d clips and %d other files...\n", CLIPS, OTHERS);
  create_clips(folder);
  for (int i = 0; i < OTHERS; ++i) {
    // These names fail the clip test, so they cost a listing entry but no query or deletion.
    create_file(join_path(folder, L"other_" + std::to_wstring(i) + L".txt"), 32);
  }

  // Counting, both ways in turn so that drift hits both alike.
  std::vector<double> ours, bare;
  uint64_t bare_count = 0, bare_bytes = 0;
  setup::ClipsSummary summary;
  for (int round = 0; round < SUMMARY_ROUNDS; ++round) {
    // Whoever goes second may gain from caches the first has warmed. Over 21 rounds ours goes
    // first 11 times and the bare loop 10.
    if (round % 2 == 0) {
      ours.push_back(time_ms([&] { summary = setup::summarize_clips(folder); }));
      bare.push_back(time_ms([&] { bare_bytes = bare_summary(folder, bare_count); }));
    } else {
      bare.push_back(time_ms([&] { bare_bytes = bare_summary(folder, bare_count); }));
      ours.push_back(time_ms([&] { summary = setup::summarize_clips(folder); }));
    }
  }
  // Compares the results of the last round. The third test catches the case where both ways agree
  // on a wrong count. A mismatch is printed and the run goes on.
  if (summary.count != bare_count || summary.bytes != bare_bytes || summary.count != CLIPS) {
    std::printf("MISMATCH: summarize_clips %llu clips / %llu bytes, bare loop %llu / %llu\n",
                static_cast<unsigned long long>(summary.count),
                static_cast<unsigned long long>(summary.bytes),
                static_cast<unsigned long long>(bare_count),
                static_cast<unsigned long long>(bare_bytes));
  }
  double ours_median = median(ours), bare_median = median(bare);
  std::printf(
      "summarize_clips, %d clips among %d files: median %.2f ms (bare loop %.2f ms), "
      "ratio %.3f (target <= 1.2)\n",
      CLIPS, CLIPS + OTHERS, ours_median, bare_median, ours_median / bare_median);

  // Removal: the clips are made afresh before each timed run; the other files stay.
  std::vector<double> removed_ours, removed_bare;
  for (int round = 0; round < REMOVAL_ROUNDS; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      // Round 0 runs ours and then the bare loop, round 1 the bare loop and then ours, so each way
      // gets one run per round.
      bool ours_now = (round + turn) % 2 == 0;
      create_clips(folder);
      if (ours_now) {
        removed_ours.push_back(time_ms([&] { setup::remove_clips(folder); }));
      } else {
        removed_bare.push_back(time_ms([&] { bare_removal(folder); }));
      }
      // Checked outside the timed part, after either way of removing.
      if (setup::summarize_clips(folder).count != 0) std::printf("MISMATCH: clips left\n");
    }
  }
  double removal_ours = median(removed_ours), removal_bare = median(removed_bare);
  std::printf(
      "remove_clips, %d clips among %d files: median %.2f ms (bare loop %.2f ms), "
      "ratio %.3f (target <= 1.2)\n",
      CLIPS, CLIPS + OTHERS, removal_ours, removal_bare, removal_ours / removal_bare);

  // The removal rounds leave the 10,000 other files and the folder behind; this clears both.
  remove_everything(folder);
  return 0;
}
