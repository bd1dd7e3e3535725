// Test helper: stands in for a program planted under a system program's name (such as
// ping.exe); when started it leaves the file "planted-ran" beside itself and ends at once.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t own[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::wstring marker(own, length);
  marker.resize(marker.find_last_of(L'\\') + 1);
  marker += L"planted-ran";
  HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  ::CloseHandle(file);
  return 0;
}
