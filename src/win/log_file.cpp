// The run's log: one file handle behind a lock, closed at its first failing write.
#include "win/log_file.h"

#include <mutex>
#include <optional>

#include "win/files.h"
#include "win/sync.h"
#include "win/unique.h"

namespace setup::win {
namespace {

struct RunLog {
  Mutex mutex;
  unique_handle file;
  std::wstring path;
};

RunLog& run_log() {
  static RunLog* log = new RunLog;  // never destroyed: threads may still log while exiting
  return *log;
}

void tell_standard_error(std::string_view text) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string line = std::string(text) + "\n";
  DWORD written = 0;
  ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The lowest `count` decimal digits of `value`, with leading zeros (printf would carry the
// whole formatting library into the program for this).
void append_digits(std::string& text, unsigned value, int count) {
  std::string digits(count, '0');
  for (int i = count - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  text += digits;
}

}  // namespace

std::string log_file_line(const SYSTEMTIME& t, std::string_view line) {
  // "2026-12-21 10:31:05.042 ": each field with its digits and what follows it.
  const struct {
    unsigned value;
    int digits;
    char after;
  } fields[] = {{t.wYear, 4, '-'},        {t.wMonth, 2, '-'},  {t.wDay, 2, ' '},
                {t.wHour, 2, ':'},        {t.wMinute, 2, ':'}, {t.wSecond, 2, '.'},
                {t.wMilliseconds, 3, ' '}};
  std::string text;
  for (const auto& field : fields) {
    append_digits(text, field.value, field.digits);
    text += field.after;
  }
  text += line;
  text += "\r\n";
  return text;
}

namespace {

LogRefusal refusal_of(HANDLE log, std::wstring_view path, const LogGuard& guard) {
  // Each folder that holds the log, up to its root, opened as the system resolves it (a link
  // followed, any drive's view or prefix): the same folder has the same identity.
  if (unique_handle folder = open_for_attributes(guard.folder)) {
    for (size_t end = path.find_last_of(L"\\/"); end != std::wstring_view::npos && end > 0;
         end = path.find_last_of(L"\\/", end - 1)) {
      unique_handle holding = open_for_attributes(path.substr(0, end));
      if (holding && is_same_object(holding.get(), folder.get())) return LogRefusal::inside_folder;
    }
  }
  for (const std::wstring& file : guard.files) {
    unique_handle written = open_for_attributes(file);
    if (written && is_same_object(written.get(), log)) return LogRefusal::written_file;
  }
  return LogRefusal::none;
}

}  // namespace

DWORD open_run_log(std::wstring_view path, const LogGuard& guard, LogRefusal& refusal) {
  // Shared for reading, writing and deleting: a tool may follow the log while the run goes on,
  // and the log never keeps a folder that the run removes from going.
  const std::wstring name(path);
  unique_handle file(::CreateFileW(name.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  const bool made = ::GetLastError() != ERROR_ALREADY_EXISTS;
  refusal = refusal_of(file.get(), name, guard);
  if (refusal != LogRefusal::none) {
    file.reset();
    if (made) ::DeleteFileW(name.c_str());
    return ERROR_SUCCESS;
  }
  RunLog& log = run_log();
  std::lock_guard lock(log.mutex);
  log.file = std::move(file);
  log.path = path;
  return ERROR_SUCCESS;
}

DWORD open_run_log(std::wstring_view path) {
  LogRefusal refusal = LogRefusal::none;
  return open_run_log(path, {}, refusal);
}

std::optional<std::wstring> run_log_path() {
  RunLog& log = run_log();
  std::lock_guard lock(log.mutex);
  if (!log.file) return std::nullopt;
  return log.path;
}

void log_line(std::string_view line) {
  RunLog& log = run_log();
  std::lock_guard lock(log.mutex);
  if (!log.file) return;
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  std::string text = log_file_line(now, line);
  DWORD written = 0;
  if (::WriteFile(log.file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr) &&
      written == text.size()) {
    return;
  }
  log.file.reset();
  tell_standard_error("The log file cannot be written any more; the run goes on without it.");
}

void note_line(std::string_view line) {
  tell_standard_error(line);
  log_line(line);
}

}  // namespace setup::win
