// Test helper: opens a file without delete sharing, signals a named event and, when given, makes
// a marker file, then holds it for a time. With "read" it only reads the file, as a scanner does
// (a running program can be held so).
// Usage: hold_file <path> <milliseconds, -1 for ever> <event name> [marker file [read]]
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const bool only_read = argc > 5 && std::wcscmp(argv[5], L"read") == 0;
  HANDLE file = ::CreateFileW(argv[1], only_read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, only_read ? OPEN_EXISTING : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (ready != nullptr) {
    ::SetEvent(ready);
    ::CloseHandle(ready);
  }
  if (argc > 4) {
    HANDLE marker = ::CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  }
  long milliseconds = std::wcstol(argv[2], nullptr, 10);
  ::Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  ::CloseHandle(file);
  return 0;
}
