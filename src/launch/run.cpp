// The program's life after start-up: flags, log, relocation, state, then the shell.
#include <windows.h>

#include "commands/command_table.h"
#include "core/shell_handle.h"
#include "launch/launch.h"
#include "launch/launch_trace.h"
#include "launch/silent_run.h"
#include "launch/usage.h"
#include "shell/shell.h"
#include "win/log_file.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

bool runs_as_system_account() {
  std::optional<std::wstring> sid = win::try_process_user_sid();
  return sid && is_system_account(*sid);
}

// Opens the log that --log names, as a full path (a relocated copy runs in another folder);
// the full path, or nothing when no log is written. A log that cannot be opened is said once
// on standard error and fails nothing.
std::optional<std::wstring> open_log(std::span<const std::wstring> args) {
  std::optional<std::wstring> asked = parse_log_path(args);
  if (!asked) return std::nullopt;
  std::optional<std::wstring> path = asked->empty() ? std::nullopt : win::try_full_path(*asked);
  if (!path) {
    write_standard_error("--log needs a file name; no log is written.");
    return std::nullopt;
  }
  // Refused by identity once it is open: whatever the spelling, no file of the install folder
  // (which the run replaces or removes) and no shortcut that the run writes.
  Result<InstallLayout> layout = resolve_layout();
  const win::LogGuard guard = layout ? log_guard(*layout) : win::LogGuard{};
  win::LogRefusal refused = win::LogRefusal::none;
  DWORD error = win::open_run_log(*path, guard, refused);
  if (refused != win::LogRefusal::none) {
    write_standard_error(log_refusal_text(*path, refused == win::LogRefusal::inside_folder));
    return std::nullopt;
  }
  if (error != ERROR_SUCCESS) {
    write_standard_error("The log file " + win::to_utf8(*path) + " cannot be written (" +
                         SetupError::io(error).text() + "); the run goes on without it.");
    return std::nullopt;
  }
  return path;
}

// What a relocated copy is given besides its two flags: the silent switches and the log.
std::vector<std::wstring> passed_on(const std::optional<SilentOptions>& silent,
                                    const std::optional<std::wstring>& log) {
  std::vector<std::wstring> arguments = relocated_silent_arguments(silent);
  if (log) {
    arguments.emplace_back(L"--log");
    arguments.push_back(win::quoted_program(*log));
  }
  return arguments;
}

int run_after_checks(std::span<const std::wstring> args, const std::optional<std::wstring>& log) {
  LaunchFlags flags = parse_launch_flags(args);
  std::optional<SilentOptions> silent = parse_silent_options(args);
  if (flags.uninstall && !flags.relocated) {
    std::optional<int> handed_over =
        relocate_uninstaller(passed_on(silent, log), silent.has_value());
    if (handed_over) {
      trace_launch_for_testing(L"relocated");
      win::log_line("handed over to a copy in the temporary folder");
      return *handed_over;
    }
  }
  // The shell owns the state until the process ends; command threads may outlive this frame.
  auto* state = new SetupState(setup_mode(flags), flags);
  trace_launch_for_testing(L"mode " + win::to_wide(mode_name(state->mode)));
  if (silent) return run_silent(*state, *silent, standard_silent_run_io());
  return run_shell(*state, setup_commands());
}

}  // namespace

int run(std::span<const std::wstring> args) {
  trace_launch_for_testing(::GetCommandLineW());
  if (asks_for_usage(args)) {
    show_usage();
    return 0;
  }
  std::optional<std::wstring> log = open_log(args);
  if (log) {
    LaunchFlags flags = parse_launch_flags(args);
    win::log_line(log_start_line(APP_VERSION, setup_mode(flags),
                                 parse_silent_options(args).has_value(), args,
                                 win::try_environment_variable(L"USERPROFILE").value_or(L"")));
  }
  int code = 1;
  // Before anything changes, the relocation's copy included; with or without the page.
  if (runs_as_system_account()) {
    write_standard_error(SYSTEM_ACCOUNT_TEXT);
    win::log_line(SYSTEM_ACCOUNT_TEXT);
  } else {
    code = run_after_checks(args, log);
  }
  win::log_line(log_exit_line(code));
  return code;
}

}  // namespace setup
