// Test helper: reports what a started child received. Signals the event whose handle value is
// its first argument (only possible when that handle was inherited), then writes its working
// folder and the variable PROBE_VALUE to its standard output, one per line.
// Usage: process_probe <event handle value, decimal>
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) {
    auto value = static_cast<uintptr_t>(std::wcstoull(argv[1], nullptr, 10));
    ::SetEvent(reinterpret_cast<HANDLE>(value));
  }
  wchar_t folder[MAX_PATH];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
  wchar_t probe[256];
  DWORD probe_length = ::GetEnvironmentVariableW(L"PROBE_VALUE", probe, 256);
  std::wstring report = std::wstring(folder, length) + L"\n" +
                        std::wstring(probe, probe_length < 256 ? probe_length : 0) + L"\n";
  int size = ::WideCharToMultiByte(CP_UTF8, 0, report.data(), static_cast<int>(report.size()),
                                   nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, report.data(), static_cast<int>(report.size()), bytes.data(),
                        size, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
  return 0;
}
