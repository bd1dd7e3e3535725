// launch_vorlen and exit_setup.
#include "commands/launch_exit.h"

#include <windows.h>

#include "core/paths.h"
#include "install/layout.h"
#include "processes/processes.h"
#include "uninstall/deferred_removal.h"
#include "win/process.h"

namespace setup {

// The layout is resolved anew on each call, and the install folder serves both to find the program
// and as its working directory. Success says that the process was started, not that it went on
// running.
Result<> launch_vorlen(ShellHandle&) {
  Result<InstallLayout> layout = resolve_layout();
  if (!layout) return layout.error();
  std::wstring program = join_path(layout->install_dir, MAIN_BINARY_NAME);
  auto started = win::start_process({.program = program,
                                     .command_line = win::quoted_program(program),
                                     .working_dir = layout->install_dir});
  if (!started) return SetupError::io(started.error());
  return {};
}

bool installed_vorlen_running() {
  Result<InstallLayout> layout = resolve_layout();
  // A layout that cannot be resolved counts as not running, so callers get no error from here.
  if (!layout) return false;
  std::wstring program = join_path(layout->install_dir, MAIN_BINARY_NAME);
  return count_running_instances(program, take_process_snapshot()) > 0;
}

void exit_setup(ShellHandle& app, SetupState& state) {
  // The cleanup is launched before the exit is requested, while this process is still certain to
  // be there to start it.
  spawn_cleanup(state);
  app.exit(0);
}

}  // namespace setup
