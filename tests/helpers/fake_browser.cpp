// Test helper: stands in for a program the setup starts (the browser, Vorlen). Appends its
// command line and, on a second line, its working folder to the file named by
// VORLEN_FAKE_BROWSER_LOG, then runs for VORLEN_FAKE_BROWSER_MS milliseconds
// (default 2000, -1 for ever), or with VORLEN_FAKE_BROWSER_END_MARKER until that file exists,
// and ends with exit code 0.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD length = ::GetEnvironmentVariableW(name, buffer, 1024);
  return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

int wmain() {
  std::wstring log = environment(L"VORLEN_FAKE_BROWSER_LOG");
  if (!log.empty()) {
    HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      wchar_t folder[MAX_PATH];
      DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
      std::wstring line = std::wstring(::GetCommandLineW()) + L"\ncwd: " +
                          std::wstring(folder, length < MAX_PATH ? length : 0);
      int size = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
      std::string text(static_cast<size_t>(size), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(),
                            size, nullptr, nullptr);
      text += "\n";
      DWORD written = 0;
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      ::CloseHandle(file);
    }
  }
  std::wstring end_marker = environment(L"VORLEN_FAKE_BROWSER_END_MARKER");
  if (!end_marker.empty()) {
    while (::GetFileAttributesW(end_marker.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(20);
    return 0;
  }
  std::wstring ms = environment(L"VORLEN_FAKE_BROWSER_MS");
  long milliseconds = ms.empty() ? 2000 : std::wcstol(ms.c_str(), nullptr, 10);
  ::Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  return 0;
}
