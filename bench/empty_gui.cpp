// The smallest GUI program that imports user32, for bench/silent-startup.sh: Wine's own start-up
// and end, measured the same way as the setup's. It writes one line to standard error as soon as
// it runs and one just before it returns, as the setup writes its first and last progress lines.
#include <windows.h>

namespace {

void write_line(const char* text, DWORD size) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(error, text, size, &written, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  write_line("started\n", 8);
  // One call into user32, so that the import is kept and user32 is loaded and initialised.
  int screens = ::GetSystemMetrics(SM_CMONITORS);
  write_line("ending\n", 7);
  return screens >= 0 ? 0 : 1;
}
