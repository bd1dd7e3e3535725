// Entry point of the GUI program: safe DLL search, then the wide command line as a list.
#include <windows.h>

#include <delayimp.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "shell/shell.h"
#include "win/log_file.h"

namespace {

// Most system DLLs load on their first call (cmake/delay_imports.cmake). One that cannot be
// loaded, or lacks the function called, ends the run with code 1 and says which, on standard
// error and in the log, instead of the helper's unhandled exception.
FARPROC WINAPI delay_load_failed(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliFailLoadLib && notification != dliFailGetProc) return nullptr;
  std::string line = "This Windows cannot run the setup: ";
  line += info->szDll;
  if (notification == dliFailGetProc) {
    line += " has no function ";
    line += info->dlp.fImportByName ? std::string(info->dlp.szProcName)
                                    : "#" + std::to_string(info->dlp.dwOrdinal);
  } else {
    line += " cannot be loaded";
  }
  line += '.';
  setup::write_standard_error(line);
  setup::win::log_line(line);
  ::TerminateProcess(::GetCurrentProcess(), 1);
  return nullptr;
}

}  // namespace

PfnDliHook __pfnDliFailureHook2 = delay_load_failed;

// An exception that escapes is an internal fault, and the program then ends at once. The
// library's own handler would first print the exception's demangled type to a standard error
// that this GUI program never shows, and carries the whole demangler for it.
void __gnu_cxx::__verbose_terminate_handler() { std::abort(); }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A setup program often starts from the Downloads folder: never load a DLL from there.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Split here rather than by CommandLineToArgvW: an uninstaller that hands over to its copy
  // then starts without shell32.
  std::vector<std::wstring> args = setup::split_command_line(::GetCommandLineW());
  return setup::run(args);
}
