// The program's life after start-up: flags, relocation, state, then the shell.
#include "commands/command_table.h"
#include "lib/launch.h"
#include "shell/shell.h"

namespace setup {

int run(std::span<const std::wstring> args) {
  LaunchFlags flags = parse_launch_flags(args);
  if (flags.uninstall && !flags.relocated && relocate_uninstaller()) return 0;
  // The shell owns the state until the process ends; command threads may outlive this frame.
  auto* state = new SetupState(setup_mode(flags), flags);
  return run_shell(*state, setup_commands());
}

}  // namespace setup
