// Entry point of the GUI program: safe DLL search, then the wide command line as a list.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "lib/launch.h"
#include "win/unique.h"

namespace {

std::vector<std::wstring> command_line_arguments() {
  int count = 0;
  setup::win::unique_hlocal_ptr<wchar_t**> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::wstring> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv.get()[i]);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A setup program often starts from the Downloads folder: never load a DLL from there.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::wstring> args = command_line_arguments();
  return setup::run(args);
}
