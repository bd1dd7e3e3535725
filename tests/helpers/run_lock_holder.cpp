// Test helper: takes the run lock, signals a named event (and makes the marker file, when one is
// named), holds the lock for a time, then lets it go.
// Usage: run_lock_holder <event name> <milliseconds, -1 for ever> [marker file]. Exit code 3 when
// the lock could not be taken.
#include <windows.h>

#include <cwchar>

#include "core/run_lock.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  auto lock = setup::acquire_run_lock();
  if (!lock) return 3;
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  if (ready != nullptr) {
    ::SetEvent(ready);
    ::CloseHandle(ready);
  }
  if (argc > 3) {
    HANDLE marker = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  }
  long milliseconds = std::wcstol(argv[2], nullptr, 10);
  ::Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  return 0;
}
