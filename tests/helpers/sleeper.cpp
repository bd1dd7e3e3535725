// Test helper: a stand-in program that runs for a time and ends (copied in as vorlen.exe).
// Usage: sleeper <milliseconds, -1 for ever>
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  long milliseconds = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : -1;
  ::Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  return 0;
}
