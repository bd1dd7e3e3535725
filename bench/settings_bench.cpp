// The settings reader on hostile files against reading the same file alone: time and peak memory,
// each case in a process of its own, side by side in one run, with their ratios against the
// target of 1.2: memory for every hostile file, time for the deep nesting that is refused at the
// bound (a long string or a flat array is read to its end).
// Usage: settings_bench <work folder>
//        settings_bench --one <read|resolve> <file>   (one measuring child)
#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/paths.h"
#include "run_self.h"
#include "uninstall/user_data.h"
#include "win/files.h"
#include "win/system.h"
#include "win/unique.h"

namespace {

using setup::win::unique_handle;

constexpr uint64_t MAX_BYTES = 64ull << 20;
constexpr int ROUNDS = 15;

size_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

// One child: the best of a few rounds of reading (or resolving) the file, and the peak's growth.
int measure_one(const std::wstring& mode, const std::wstring& file) {
  size_t before = peak_working_set();
  double best = 1e9;
  size_t sink = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (mode == L"read") {
      sink += setup::win::try_read_file(file, MAX_BYTES).value_or(std::string()).size();
    } else {
      sink += setup::resolve_clips_dir(file, L"D:\\Default").size();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = seconds < best ? seconds : best;
  }
  std::printf("%.6f %zu %zu\n", best, peak_working_set() - before, sink);
  return 0;
}

bool run_child(const std::wstring& mode, const std::wstring& file, double& seconds, size_t& added) {
  std::optional<std::string> text = bench::run_self(L"--one " + mode + L" \"" + file + L"\"");
  if (!text) return false;
  size_t sink = 0;
  return std::sscanf(text->c_str(), "%lf %zu %zu", &seconds, &added, &sink) == 3;
}

bool write_whole(const std::wstring& path, const std::string& bytes) {
  unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
         written == bytes.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--one") return measure_one(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_bench <work folder>\n");
    return 2;
  }
  const std::wstring work = argv[1];
  constexpr size_t MB8 = 8u << 20;
  std::string flat = "{\"a\": [";
  while (flat.size() < MB8) flat += "0,";
  flat += "0], \"outputDir\": \"D:\\\\Clips\"}";
  struct Case {
    const char* name;
    std::string bytes;
    bool memory_target;  // held to the ratio for memory
    bool time_target;    // and for time
  };
  const Case cases[] = {
      {"8 MB of [", std::string(MB8, '['), true, true},
      {"an object, then 8 MB of [", "{\"a\": " + std::string(MB8, '['), true, true},
      {"8 MB of a flat valid array", flat, true, false},
      {"24 MB of [ inside an object", "{\"a\": " + std::string(3 * MB8, '['), true, true},
      {"an 8 MB outputDir", "{\"outputDir\": \"" + std::string(MB8, 'x') + "\"}", true, false},
  };
  constexpr double TARGET_RATIO = 1.2;
  std::printf("settings reader: best of %d rounds, each case in its own process\n", ROUNDS);
  for (const Case& c : cases) {
    const std::wstring file = setup::join_path(work, L"settings-bench.json");
    if (!write_whole(file, c.bytes)) {
      std::fprintf(stderr, "cannot write %ls\n", file.c_str());
      return 1;
    }
    double read_seconds = 0, resolve_seconds = 0;
    size_t read_added = 0, resolve_added = 0;
    if (!run_child(L"read", file, read_seconds, read_added) ||
        !run_child(L"resolve", file, resolve_seconds, resolve_added)) {
      std::fprintf(stderr, "a measuring child failed\n");
      return 1;
    }
    const double time_ratio = resolve_seconds / read_seconds;
    const double memory_ratio = read_added ? static_cast<double>(resolve_added) / read_added : 0.0;
    const bool within = (!c.memory_target || memory_ratio <= TARGET_RATIO) &&
                        (!c.time_target || time_ratio <= TARGET_RATIO);
    const char* verdict = !within         ? "ABOVE 1.2x"
                          : c.time_target ? "time and memory within 1.2x"
                                          : "memory within 1.2x";
    std::printf(
        "  %-28s %5.1f MB: read alone %7.2f ms, peak +%6.1f MiB; resolve_clips_dir %7.2f ms, "
        "peak +%6.1f MiB; ratio time %.2f, memory %.2f %s (target: < 128 MiB, < 1 s)\n",
        c.name, c.bytes.size() / 1e6, read_seconds * 1000, read_added / 1048576.0,
        resolve_seconds * 1000, resolve_added / 1048576.0, time_ratio, memory_ratio, verdict);
    ::DeleteFileW(file.c_str());
  }
  return 0;
}
