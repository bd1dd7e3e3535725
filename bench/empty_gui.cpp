// The smallest GUI program that imports user32, for bench/silent-startup.sh: Wine's own start-up
// and end, measured the same way as the setup's. It writes one line to standard error as soon as
// it runs and one just before it returns, as the setup writes its first and last progress lines.
// With "hold" it instead keeps a message-only window until it is ended: Wine's desktop process
// then stays, as the desktop always does on Windows.
#include <windows.h>

#include <cwchar>

namespace {

void write_line(const char* text, DWORD size) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(error, text, size, &written, nullptr);
}

int hold_desktop() {
  HWND window =
      ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  write_line("holding\n", 8);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  if (std::wcscmp(command_line, L"hold") == 0) return hold_desktop();
  write_line("started\n", 8);
  // One call into user32, so that the import is kept and user32 is loaded and initialised.
  int screens = ::GetSystemMetrics(SM_CMONITORS);
  write_line("ending\n", 7);
  return screens >= 0 ? 0 : 1;
}
