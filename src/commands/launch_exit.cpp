// launch_vorlen and exit_setup.
#include "commands/launch_exit.h"

#include <windows.h>

#include "core/paths.h"
#include "install/layout.h"
#include "uninstall/deferred_removal.h"
#include "win/unique.h"

namespace setup {

Result<> launch_vorlen(ShellHandle&) {
  Result<InstallLayout> layout = resolve_layout();
  if (!layout) return layout.error();
  std::wstring program = join_path(layout->install_dir, MAIN_BINARY_NAME);
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        layout->install_dir.c_str(), &startup, &info)) {
    return SetupError::io(::GetLastError());
  }
  win::unique_handle process(info.hProcess);
  win::unique_handle thread(info.hThread);
  return {};
}

void exit_setup(ShellHandle& app, SetupState& state) {
  spawn_cleanup(state);
  app.exit(0);
}

}  // namespace setup
