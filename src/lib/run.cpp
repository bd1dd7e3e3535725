// The program's life after start-up: flags, relocation, state, then the shell.
#include <windows.h>

#include "lib/launch.h"
#include "lib/launch_trace.h"
#include "win/text.h"

namespace setup {

int run(std::span<const std::wstring> args) {
  trace_launch_for_testing(::GetCommandLineW());
  LaunchFlags flags = parse_launch_flags(args);
  if (flags.uninstall && !flags.relocated && relocate_uninstaller()) {
    trace_launch_for_testing(L"relocated");
    return 0;
  }
  SetupState state(setup_mode(flags), flags);
  trace_launch_for_testing(L"mode " + win::to_wide(mode_name(state.mode)));
  return 0;
}

}  // namespace setup
