// A program that calls into version.dll, a DLL outside the system's KnownDLLs list: built once
// importing it and once delay-loading it, for the check that must refuse both.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  DWORD handle = 0;
  return static_cast<int>(::GetFileVersionInfoSizeW(L"kernel32.dll", &handle));
}
