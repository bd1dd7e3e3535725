// Failure texts that name the step, the file and the way forward.
#include "install/failure_text.h"

#include <windows.h>

#include "win/restart_manager.h"
#include "win/text.h"

namespace setup {

std::optional<uint32_t> win32_code_of(const SetupError& error) {
  std::optional<uint32_t> code = error.code();
  if (!code) return std::nullopt;
  if (error.kind() == SetupError::Kind::System && (*code & 0xFFFF0000u) == 0x80070000u) {
    return *code & 0xFFFFu;
  }
  return code;
}

bool is_in_use_code(uint32_t code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

std::string failure_lead(std::string_view what, std::wstring_view file,
                         std::optional<uint32_t> code, std::wstring_view holder) {
  std::string text(what);
  const std::string path = win::to_utf8(file);
  const uint32_t value = code.value_or(0);
  if (is_in_use_code(value)) {
    std::string program = holder.empty() ? std::string(ANOTHER_PROGRAM) : win::to_utf8(holder);
    return text + ": " + path + " is in use by " + program +
           ". Close that program, then try again.";
  }
  switch (value) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return text + ": the disk that holds " + path + " is full. Free some space, then try again.";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIRECTORY:
      return text + ": a file stands where the folder " + path +
             " belongs. Move or rename that file, then try again.";
    case ERROR_FILENAME_EXCED_RANGE:
      return text + ": the path " + path + " is too long for Windows.";
    case ERROR_WRITE_PROTECT:
    case ERROR_DIR_NOT_EMPTY:
      return text + ": " + path + " cannot be changed. Check that the drive is writable, then " +
             "try again.";
    default: return text + ": " + path + ". Try again; if it fails again, restart Windows first.";
  }
}

std::string changes_text(const std::vector<std::string>& changes) {
  if (changes.empty()) return std::string(NOTHING_CHANGED_TEXT);
  std::string text = "Changed: ";
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) text += "; ";
    text += changes[i];
  }
  return text + ".";
}

SetupError step_failure(const SetupError& cause, std::string_view what, std::wstring_view file) {
  std::optional<uint32_t> code = win32_code_of(cause);
  std::wstring holder;
  if (code && is_in_use_code(*code)) {
    std::vector<std::wstring> holders = win::programs_holding_file(file);
    if (!holders.empty()) holder = holders.front();
  }
  return cause.explained(failure_lead(what, file, code, holder));
}

}  // namespace setup
