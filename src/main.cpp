// Entry point of the GUI program: safe DLL search, then the wide command line as a list.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "win/unique.h"

namespace {

std::vector<std::wstring> command_line_arguments() {
  int count = 0;
  setup::win::unique_hlocal_ptr<wchar_t**> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::wstring> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(argv.get()[i]);
  return args;
}

}  // namespace

// An exception that escapes is an internal fault, and the program then ends at once. The
// library's own handler would first print the exception's demangled type to a standard error
// that this GUI program never shows, and carries the whole demangler for it.
void __gnu_cxx::__verbose_terminate_handler() { std::abort(); }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A setup program often starts from the Downloads folder: never load a DLL from there.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::wstring> args = command_line_arguments();
  return setup::run(args);
}
