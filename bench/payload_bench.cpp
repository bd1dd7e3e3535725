// write_payload against its floor (inflate into memory + one file write), the cost of its
// CRC-32 check, and its peak memory.
// Usage: payload_bench <7 MB stream> <70 MB stream> <work folder>   (see bench/payload.sh)
//        payload_bench --memory <stream> <crc32 hex> <target>       (one measuring child)
#include <windows.h>

#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "core/paths.h"
#include "payload/crc32.h"
#include "payload/payload.h"
#include "run_self.h"
#include "win/files.h"
#include "win/text.h"
#include "win/unique.h"

namespace {

using setup::win::unique_handle;

// An unreadable file gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_whole(std::wstring_view path) {
  std::string bytes = setup::win::try_read_file(path, UINT64_MAX).value_or(std::string());
  return {bytes.begin(), bytes.end()};
}

// The whole program, inflated in memory: what the build's CRC-32 is taken over.
std::vector<uint8_t> inflate_whole(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  z_stream z{};
  // The negative window size selects raw deflate data, without zlib's header and checksum, with a
  // window of 32 KiB.
  if (::inflateInit2(&z, -15) != Z_OK) return out;
  // zlib declares its input pointer without const but doesn't write through it.
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    // The output size isn't known in advance, so the buffer grows by 1 MiB per turn. On the second
    // turn it holds 2,097,152 bytes, and writing resumes at total_out, at most 1,048,576.
    out.resize(out.size() + (1 << 20));
    // Set again on each turn, because resize may have moved the buffer.
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    status = ::inflate(&z, Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  ::inflateEnd(&z);
  // A damaged or cut-off stream ends the loop with another status. Its partial output is dropped,
  // so callers see an empty program.
  if (status != Z_STREAM_END) out.clear();
  return out;
}

// The check alone: the writer's CRC-32 over the program in its pieces of 256 KiB.
uint32_t crc32_in_pieces(const std::vector<uint8_t>& program) {
  uint32_t crc = 0;
  // A program of 600,000 bytes goes through as 262,144, 262,144 and 75,712. The CRC carries over
  // from piece to piece, so the result equals one pass over the whole.
  for (size_t at = 0; at < program.size(); at += 256 * 1024) {
    crc = setup::crc32_update(
        crc, std::span<const uint8_t>(program.data() + at,
                                      std::min<size_t>(256 * 1024, program.size() - at)));
  }
  return crc;
}

// The same with zlib's CRC-32 (compiled into this benchmark only), as the reference.
uint32_t zlib_crc32_in_pieces(const std::vector<uint8_t>& program) {
  // With a null buffer zlib returns its starting value for the sum.
  uLong crc = ::crc32(0, nullptr, 0);
  for (size_t at = 0; at < program.size(); at += 256 * 1024) {
    crc = ::crc32(crc, program.data() + at,
                  static_cast<uInt>(std::min<size_t>(256 * 1024, program.size() - at)));
  }
  return static_cast<uint32_t>(crc);
}

// The floor: the whole stream inflated into memory by the same zlib, then one file write.
bool floor_write(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out,
                 const std::wstring& path, bool flush, const std::wstring* move_to = nullptr) {
  z_stream z{};
  if (::inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  // The caller provides the buffer at full size, so no growing or copying is timed here.
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for everything in one call, so a buffer that is too small fails just as a
  // damaged stream does.
  int status = ::inflate(&z, Z_FINISH);
  // Taken from the space left over: 100 bytes of room with 30 unused means 70 produced.
  size_t produced = out.size() - z.avail_out;
  ::inflateEnd(&z);
  if (status != Z_STREAM_END) return false;
  unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file ||
      !::WriteFile(file.get(), out.data(), static_cast<DWORD>(produced), &written, nullptr) ||
      written != produced) {
    return false;
  }
  // Waits until the data has been handed to the disk, a cost that the plain floor leaves out.
  if (flush) ::FlushFileBuffers(file.get());
  // The file was opened without sharing, so it has to be closed before it can be moved.
  file.reset();
  // The flag 1 is MOVEFILE_REPLACE_EXISTING; from the second round on, the target is already
  // there.
  if (move_to != nullptr) return ::MoveFileExW(path.c_str(), move_to->c_str(), 1) != 0;
  return true;
}

// For the nine rounds this is index 4, the fifth smallest. It sorts its own copy and needs at
// least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns seconds; the printing below multiplies by 1000 for milliseconds.
template <class F>
double seconds(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int time_against_floor(const std::wstring& stream_path, const std::wstring& work) {
  std::vector<uint8_t> stream = read_whole(stream_path);
  if (stream.empty()) {
    std::fprintf(stderr, "cannot read the stream\n");
    return 1;
  }
  const std::wstring target = setup::join_path(work, L"vorlen.exe");
  const std::wstring floor_target = setup::join_path(work, L"floor.exe");
  const std::vector<uint8_t> program = inflate_whole(stream);
  const uint32_t crc = crc32_in_pieces(program);
  if (crc != zlib_crc32_in_pieces(program)) {
    std::fprintf(stderr, "the CRC-32 differs from zlib's\n");
    return 1;
  }
  auto first = setup::write_payload_from(stream, crc, target, nullptr);
  if (!first) {
    std::fprintf(stderr, "write_payload failed: %s\n", first.error().text().c_str());
    return 1;
  }
  std::vector<uint8_t> out(*first);
  std::vector<double> writer, file_writer, floor, floor_flushed, floor_moved, check, zlib_check;
  volatile uint32_t check_sink = 0;
  const std::wstring moved_target = setup::join_path(work, L"floor-moved.exe");
  size_t progress_calls = 0;
  for (int round = 0; round < 9; ++round) {
    writer.push_back(seconds([&] {
      progress_calls = 0;
      auto written =
          setup::write_payload_from(stream, crc, target, [&](double) { ++progress_calls; });
      if (!written) std::fprintf(stderr, "write_payload failed\n");
    }));
    // The setup's own way: the stream read from a file with ReadFile into a fixed buffer.
    file_writer.push_back(seconds([&] {
      auto written = setup::write_payload_from_file(stream_path, 0, stream.size(), crc, target,
                                                    [&](double) {});
      if (!written) std::fprintf(stderr, "write_payload_from_file failed\n");
    }));
    check.push_back(seconds([&] { check_sink = crc32_in_pieces(program); }));
    zlib_check.push_back(seconds([&] { check_sink = zlib_crc32_in_pieces(program); }));
    floor.push_back(seconds([&] {
      if (!floor_write(stream, out, floor_target, false)) std::fprintf(stderr, "floor failed\n");
    }));
    floor_flushed.push_back(seconds([&] {
      if (!floor_write(stream, out, floor_target, true)) std::fprintf(stderr, "floor failed\n");
    }));
    floor_moved.push_back(seconds([&] {
      if (!floor_write(stream, out, floor_target, true, &moved_target)) {
        std::fprintf(stderr, "floor failed\n");
      }
    }));
  }
  double w = median(writer), wf = median(file_writer), f = median(floor),
         ff = median(floor_flushed), fm = median(floor_moved), c = median(check),
         zc = median(zlib_check);
  std::printf("speed: program %llu bytes, stream %zu bytes, %zu progress calls, 9 rounds\n",
              static_cast<unsigned long long>(*first), stream.size(), progress_calls);
  std::printf("  write_payload (pieces, flush, move)      median %.2f ms\n", w * 1000);
  std::printf("  floor (inflate in memory + one write)    median %.2f ms\n", f * 1000);
  std::printf("  floor with FlushFileBuffers              median %.2f ms\n", ff * 1000);
  std::printf("  floor with flush and move                median %.2f ms\n", fm * 1000);
  std::printf("  ratio write_payload / floor              %.3f (target <= 1.3)\n", w / f);
  std::printf("  ratio write_payload / floor with flush   %.3f\n", w / ff);
  std::printf("  ratio write_payload / floor, flush, move %.3f\n", w / fm);
  std::printf("  from the file (ReadFile, 256 KiB buffer) median %.2f ms\n", wf * 1000);
  std::printf("  ratio from the file / from memory        %.3f\n", wf / w);
  std::printf("  ratio from the file / floor, flush, move %.3f (target <= 1.1)\n", wf / fm);
  std::printf("  CRC-32 check alone (256 KiB pieces)      median %.2f ms\n", c * 1000);
  std::printf("  ratio CRC-32 check / write_payload       %.3f (its share of the write)\n", c / w);
  std::printf("  ratio CRC-32 check / floor               %.3f\n", c / f);
  std::printf("  zlib's CRC-32 alone (reference)          median %.2f ms\n", zc * 1000);
  std::printf("  ratio CRC-32 check / zlib's CRC-32       %.3f\n", c / zc);
  ::DeleteFileW(target.c_str());
  ::DeleteFileW(floor_target.c_str());
  ::DeleteFileW(moved_target.c_str());
  return 0;
}

// One child: the stream is loaded (its pages touched) first, so that only the writer's own
// memory shows in the growth of the peak working set.
int measure_memory(const std::wstring& stream_path, uint32_t crc, const std::wstring& target) {
  std::vector<uint8_t> stream = read_whole(stream_path);
  volatile uint8_t sink = 0;
  // Reads one byte from each 4 KiB page, so the whole stream is resident before the first
  // measurement.
  for (size_t i = 0; i < stream.size(); i += 4096) sink = sink + stream[i];
  PROCESS_MEMORY_COUNTERS before{};
  before.cb = sizeof before;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before);
  // The current working set, sampled after every piece: the peak counter alone may hide the
  // writer under an earlier peak of the process.
  size_t sampled_max = before.WorkingSetSize;
  auto written = setup::write_payload_from(stream, crc, target, [&](double) {
    PROCESS_MEMORY_COUNTERS now{};
    now.cb = sizeof now;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &now, sizeof now);
    // The highest value starts from the working set before the write, so it can't fall below it
    // and the later subtraction can't wrap around.
    sampled_max = std::max(sampled_max, static_cast<size_t>(now.WorkingSetSize));
  });
  PROCESS_MEMORY_COUNTERS after{};
  after.cb = sizeof after;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after);
  ::DeleteFileW(target.c_str());
  // Nothing is printed on failure, so the parent can't take half a measurement for a whole one.
  if (!written) return 1;
  // Six numbers on one line, in the order in which run_child scans them; change both together.
  std::printf("%llu %zu %zu %zu %zu %zu\n", static_cast<unsigned long long>(*written),
              stream.size(), before.PeakWorkingSetSize, after.PeakWorkingSetSize,
              before.WorkingSetSize, sampled_max);
  return 0;
}

struct MemoryFigures {
  unsigned long long program = 0;
  size_t stream = 0, peak_before = 0, peak_after = 0, current_before = 0, sampled_max = 0;
};

bool run_child(const std::wstring& stream, const std::wstring& target, MemoryFigures& figures) {
  wchar_t crc[16];
  // The parent inflates the program to find the CRC, so that large buffer never enters the child's
  // working set. Eight hexadecimal digits fit easily in 16 characters.
  std::swprintf(crc, 16, L"%08X", crc32_in_pieces(inflate_whole(read_whole(stream))));
  // The arguments follow the order in which wmain reads them: stream, CRC, target. The quotes keep
  // paths with spaces in one piece.
  std::optional<std::string> text =
      bench::run_self(L"--memory \"" + stream + L"\" " + crc + L" \"" + target + L"\"");
  if (!text) return false;
  // Fewer than six numbers means the child's output was incomplete, and the figures must not be
  // used.
  return std::sscanf(text->c_str(), "%llu %zu %zu %zu %zu %zu", &figures.program, &figures.stream,
                     &figures.peak_before, &figures.peak_after, &figures.current_before,
                     &figures.sampled_max) == 6;
}

int memory_comparison(const std::wstring& small, const std::wstring& large,
                      const std::wstring& work) {
  const std::wstring target = setup::join_path(work, L"memory-vorlen.exe");
  MemoryFigures a, b;
  // Each stream gets a process of its own, because a peak working set never goes down: the second
  // run would otherwise start from the first one's peak.
  if (!run_child(small, target, a) || !run_child(large, target, b)) {
    std::fprintf(stderr, "a measuring child failed\n");
    return 1;
  }
  // Dividing by a floating-point number keeps the fraction that integer division would cut off.
  auto kib = [](size_t bytes) { return bytes / 1024.0; };
  std::printf("memory: peak working set of a process running write_payload (separate processes)\n");
  for (const MemoryFigures* m : {&a, &b}) {
    std::printf(
        "  program %llu bytes, stream %zu bytes: peak before %.0f KiB, after %.0f KiB, "
        "added %.0f KiB; working set before %.0f KiB, highest sampled %.0f KiB, added %.0f KiB "
        "(target < 1024)\n",
        m->program, m->stream, kib(m->peak_before), kib(m->peak_after),
        kib(m->peak_after - m->peak_before), kib(m->current_before), kib(m->sampled_max),
        kib(m->sampled_max - m->current_before));
  }
  // The difference of the two increases shows whether memory grows with the program. If the small
  // one adds 300 KiB and the large one 340, it prints 40. The result may be negative, so the
  // subtraction is done on doubles.
  std::printf(
      "  difference 70 MB vs 7 MB: peak added %.0f KiB, sampled added %.0f KiB "
      "(target < 64)\n",
      kib(b.peak_after - b.peak_before) - kib(a.peak_after - a.peak_before),
      kib(b.sampled_max - b.current_before) - kib(a.sampled_max - a.current_before));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Tested first, because this process starts itself again in this form. Five arguments are the
  // program's name, the switch and its three values.
  if (argc == 5 && std::wstring(argv[1]) == L"--memory") {
    // The CRC is read as hexadecimal, matching how run_child writes it: "000000FF" becomes 255.
    return measure_memory(argv[2], static_cast<uint32_t>(std::wcstoul(argv[3], nullptr, 16)),
                          argv[4]);
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: payload_bench <7 MB stream> <70 MB stream> <work folder>\n");
    return 2;
  }
  // Speed is measured on the first stream only. If that fails, the memory comparison is skipped
  // and its status becomes the exit code.
  if (int status = time_against_floor(argv[1], argv[3]); status != 0) return status;
  return memory_comparison(argv[1], argv[2], argv[3]);
}
