// The start-up trace for the relocation tests.
#include "launch/launch_trace.h"

#include <windows.h>

#include <string>

#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {

// Appends one line per call, opening and closing the file each time, and returns quietly when no
// file is named or it cannot be opened.
void trace_launch_for_testing(std::wstring_view line) {
  std::optional<std::wstring> file_name =
      win::try_environment_variable(L"VORLEN_SETUP_LAUNCH_TRACE");
  if (!file_name || file_name->empty()) return;
  // Append access puts each write at the end, and shared writing lets an uninstaller and its
  // relocated copy use one file.
  win::unique_handle file(::CreateFileW(file_name->c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  std::string text = std::to_string(::GetCurrentProcessId()) + " " + win::to_utf8(line) + "\n";
  DWORD written = 0;
  ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace setup
