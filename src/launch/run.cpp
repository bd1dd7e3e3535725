// The program's life after start-up: flags, log, relocation, state, then the shell.
#include <windows.h>

#include "commands/command_table.h"
#include "core/paths.h"
#include "core/shell_handle.h"
#include "install/registration.h"
#include "launch/all_users.h"
#include "launch/launch.h"
#include "launch/launch_trace.h"
#include "launch/silent_run.h"
#include "launch/usage.h"
#include "shell/shell.h"
#include "win/files.h"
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

// Drops the oldest runs of the default log once it has reached its limit; a log that cannot be
// read or rewritten is left as it is.
void trim_default_log(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.nFileSizeHigh == 0 && data.nFileSizeLow < DEFAULT_LOG_LIMIT)) {
    return;
  }
  std::optional<std::string> text = win::try_read_file(path, 4 * DEFAULT_LOG_LIMIT);
  std::optional<std::string_view> kept =
      text ? trimmed_default_log(*text, DEFAULT_LOG_LIMIT) : std::nullopt;
  if (!kept) return;
  auto file = win::AtomicFile::create(path, path + L".new", win::PartialFile::deleted);
  if (!file) return;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(kept->data()),
                                       kept->size());
  if (file->write(bytes) == ERROR_SUCCESS) static_cast<void>(file->commit());
}

// The log that --log names, else the default log in the temporary folder.
std::optional<std::wstring> asked_log_path(std::span<const std::wstring> args) {
  if (std::optional<std::wstring> asked = parse_log_path(args)) return asked;
  std::wstring temp = win::temp_dir();
  if (temp.empty()) return std::nullopt;
  std::wstring path = join_path(temp, DEFAULT_LOG_NAME);
  trim_default_log(path);
  return path;
}

// The full path of the run's log (asked_log_path's), or nothing when there is none or `--log`
// names nothing usable (said on standard error).
std::optional<std::wstring> named_log_path(std::span<const std::wstring> args) {
  std::optional<std::wstring> asked = asked_log_path(args);
  if (!asked) return std::nullopt;
  std::optional<std::wstring> path = asked->empty() ? std::nullopt : win::try_full_path(*asked);
  if (!path) write_standard_error("--log needs a file name; no log is written.");
  return path;
}

// Opens the run's log, as a full path (a relocated copy runs in another folder); the full path,
// or nothing when no log is written. A log that cannot be opened is said once on standard error
// and fails nothing.
std::optional<std::wstring> open_log(std::span<const std::wstring> args) {
  std::optional<std::wstring> path = named_log_path(args);
  if (!path) return std::nullopt;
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
    arguments.push_back(L"--log");
    arguments.push_back(win::quoted_program(*log));
  }
  return arguments;
}

int run_after_checks(std::span<const std::wstring> args, const LaunchFlags& flags,
                     const std::optional<SilentOptions>& silent) {
  // The shell owns the state until the process ends; command threads may outlive this frame.
  auto* state = new SetupState(setup_mode(flags), flags);
  trace_launch_for_testing(L"mode " + win::to_wide(mode_name(state->mode)));
  if (silent) {
    SilentRunIo io = standard_silent_run_io();
    if (silent->at_sign_in) {
      if (std::optional<std::string> skip = sign_in_skip()) {
        io.write_line(*skip);
        return SILENT_EXIT_SUCCESS;
      }
    }
    // Asks nothing, as a silent run; shows the run in the finishing window.
    io.passive_window = silent->passive;
    int code = run_silent(*state, *silent, io);
    if (code == SILENT_EXIT_SUCCESS) record_user_choice(state->mode, silent->at_sign_in);
    return code;
  }
  std::optional<std::wstring> waiting = parse_waiting_uninstaller(args);
  const bool waited_for = state->mode == SetupMode::uninstall && state->relocated && waiting;
  if (waited_for) state->set_run_switches({.waiting_uninstaller = waiting});
  int code = run_shell(*state, setup_commands());
  if (state->last_run_succeeded().value_or(false)) record_user_choice(state->mode, false);
  // The uninstaller that waits for this copy tells its caller what the user did.
  return waited_for && code == 0 ? page_uninstall_exit_code(state->last_run_succeeded()) : code;
}

// An uninstaller in the install folder hands over to a copy of itself first thing: it opens no
// log and looks up no known folder, so that it starts and ends without shell32. The copy opens
// the log with the whole guard and writes the run's lines; this process writes only a code that
// differs from the copy's. Nothing when the hand-over does not apply or fails, or the run is the
// system account's: the caller then goes on as for any run, in place.
std::optional<int> hand_over_first(std::span<const std::wstring> args, const LaunchFlags& flags,
                                   const std::optional<SilentOptions>& silent) {
  if (!flags.uninstall || flags.relocated || (silent && silent->all_users)) return std::nullopt;
  if (runs_as_system_account()) return std::nullopt;
  // The log that the copy is to write.
  std::optional<HandOver> relocated = relocate_uninstaller(passed_on(silent, named_log_path(args)));
  if (!relocated) return std::nullopt;
  if (relocated->code != relocated->copy_code && open_log(args)) {
    win::log_line("the copy ended with " + std::to_string(relocated->copy_code) +
                  ", but the uninstall entry or " + win::to_utf8(MAIN_BINARY_NAME) +
                  " is still there");
    win::log_line(log_exit_line(relocated->code));
  }
  return relocated->code;
}

}  // namespace

int run(std::span<const std::wstring> args) {
  trace_launch_for_testing(::GetCommandLineW());
  if (asks_for_usage(args)) {
    show_usage();
    return 0;
  }
  const LaunchFlags flags = parse_launch_flags(args);
  const std::optional<SilentOptions> silent = parse_silent_options(args);
  if (std::optional<int> code = hand_over_first(args, flags, silent)) return *code;
  std::optional<std::wstring> log = open_log(args);
  if (log) {
    win::log_line(log_start_line(APP_VERSION, setup_mode(flags), silent.has_value(), args,
                                 win::try_environment_variable(L"USERPROFILE").value_or(L"")));
    if (flags.relocated && parse_waiting_uninstaller(args)) {
      win::log_line("handed over to a copy in the temporary folder");
    }
  }
  int code = 1;
  if (silent && silent->all_users) {
    // For the machine, elevated or as the system account: no user's profile is touched.
    code = run_all_users(*silent, flags.uninstall);
  } else if (runs_as_system_account()) {
    // Before anything changes, the relocation's copy included; with or without the page.
    write_standard_error(SYSTEM_ACCOUNT_TEXT);
    win::log_line(SYSTEM_ACCOUNT_TEXT);
  } else {
    code = run_after_checks(args, flags, silent);
  }
  // The first thing a support person asks for.
  if (code != SILENT_EXIT_SUCCESS && log && silent) {
    write_standard_error("The log of this run is in " + win::to_utf8(*log));
  }
  win::log_line(log_exit_line(code));
  return code;
}

}  // namespace setup
