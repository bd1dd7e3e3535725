// The smallest GUI program that imports user32, for bench/silent-startup.sh: Wine's own start-up
// and end, measured the same way as the setup's. It writes one line to standard error as soon as
// it runs and one just before it returns, as the setup writes its first and last progress lines.
// Built a second time with WITH_SETUP_IMPORTS, it also imports every DLL the setup imports, and
// calls nothing else: the start and end that those DLLs cost. Built a third time with
// WITH_SETUP_APARTMENT as well, it enters a single-threaded COM apartment before its first line:
// what a run that joined an apartment at its start would cost (the setup's run enters one only at
// its shortcut step, after its first progress line). With "hold" it instead keeps a
// message-only window until it is ended: Wine's desktop process then stays, as the desktop
// always does on Windows.
#include <windows.h>

#include <cwchar>

#ifdef WITH_SETUP_IMPORTS
#include <oleauto.h>
#include <shellapi.h>
#include <winsock2.h>
#endif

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

#ifdef WITH_SETUP_IMPORTS
// One harmless call into each DLL that the setup imports, so that the imports are kept.
bool touch_setup_imports() {
  int count = 0;
  HLOCAL arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);  // shell32
  ::LocalFree(arguments);
  ::SysFreeString(nullptr);                           // oleaut32
  return ::CoGetCurrentProcess() != 0 &&              // ole32
         ::GetStockObject(WHITE_BRUSH) != nullptr &&  // gdi32
         ::RegCloseKey(nullptr) != ERROR_SUCCESS &&   // advapi32
         ::WSAGetLastError() >= 0 && count > 0;       // ws2_32
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  if (std::wcscmp(command_line, L"hold") == 0) return hold_desktop();
#ifdef WITH_SETUP_APARTMENT
  // A single-threaded apartment before the first line: under Wine that is the program's first
  // contact with the desktop, which loads the display driver.
  const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
  write_line("started\n", 8);
  // One call into user32, so that the import is kept and user32 is loaded and initialised.
  bool called = ::GetSystemMetrics(SM_CMONITORS) >= 0;
#ifdef WITH_SETUP_IMPORTS
  called = touch_setup_imports() && called;
#endif
#ifdef WITH_SETUP_APARTMENT
  if (SUCCEEDED(apartment)) ::CoUninitialize();
#endif
  write_line("ending\n", 7);
  return called ? 0 : 1;
}
