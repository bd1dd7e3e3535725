// The program's life after start-up: flags, relocation, state, then the shell.
#include "lib/launch.h"

namespace setup {

int run(std::span<const std::wstring> args) {
  LaunchFlags flags = parse_launch_flags(args);
  if (flags.uninstall && !flags.relocated && relocate_uninstaller()) return 0;
  SetupState state(setup_mode(flags), flags);
  (void)state;
  return 0;
}

}  // namespace setup
