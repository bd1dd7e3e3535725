// The run's log file (--log): time-stamped UTF-8 lines appended from any thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::win {

// "2026-12-21 08:05:43.123 <line>\r\n": the local time to the millisecond, then the line.
std::string log_file_line(const SYSTEMTIME& local_time, std::string_view line);

// What the log must never be: a file inside `folder` (the install folder, which the run replaces
// or removes) or one of `files` (those the run writes), however its path is spelled.
struct LogGuard {
  std::wstring folder;
  std::vector<std::wstring> files;
};

enum class LogRefusal : uint8_t { none, inside_folder, written_file };

// Opens `path` (created when missing) for appending, shared for reading, writing and deleting, and
// makes it the run's log; ERROR_SUCCESS or the Win32 code, and then there is no log. Lines written
// before it are not kept. The opened file is compared by identity (volume and file index) with
// the guard's files, and its folders with the guard's folder: a match sets `refusal`, and the log
// is closed again (deleted when this call made it), nothing written.
[[nodiscard]] DWORD open_run_log(std::wstring_view path, const LogGuard& guard,
                                 LogRefusal& refusal);
// The same with nothing to refuse.
[[nodiscard]] DWORD open_run_log(std::wstring_view path);

// The full path of the run's log while one is open; nothing without one.
std::optional<std::wstring> run_log_path();

// Appends the line with its time stamp to the run's log, if one is open. Never fails: a write
// that fails closes the log and says so once on standard error, and the run goes on.
void log_line(std::string_view line);

// Says the line on standard error (where there is one) and appends it to the run's log.
void note_line(std::string_view line);

}  // namespace setup::win
