// The program's life after start-up: flags, relocation, state, then the shell.
#include <windows.h>

#include "commands/command_table.h"
#include "launch/launch.h"
#include "launch/launch_trace.h"
#include "launch/silent_run.h"
#include "shell/shell.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

bool runs_as_system_account() {
  std::optional<std::wstring> sid = win::try_process_user_sid();
  return sid && is_system_account(*sid);
}

}  // namespace

int run(std::span<const std::wstring> args) {
  trace_launch_for_testing(::GetCommandLineW());
  // Before anything changes, the relocation's copy included; with or without the page.
  if (runs_as_system_account()) {
    write_standard_error(SYSTEM_ACCOUNT_TEXT);
    return 1;
  }
  LaunchFlags flags = parse_launch_flags(args);
  std::optional<SilentOptions> silent = parse_silent_options(args);
  if (flags.uninstall && !flags.relocated) {
    std::optional<int> handed_over =
        relocate_uninstaller(relocated_silent_arguments(silent), silent.has_value());
    if (handed_over) {
      trace_launch_for_testing(L"relocated");
      return *handed_over;
    }
  }
  // The shell owns the state until the process ends; command threads may outlive this frame.
  auto* state = new SetupState(setup_mode(flags), flags);
  trace_launch_for_testing(L"mode " + win::to_wide(mode_name(state->mode)));
  if (silent) return run_silent(*state, *silent, standard_silent_run_io());
  return run_shell(*state, setup_commands());
}

}  // namespace setup
