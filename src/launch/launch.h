// Launch mode and relocation: the first code that runs after process start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_state.h"
#include "install/layout.h"
#include "win/log_file.h"

namespace setup {

// Splits a process's command line as the system's CommandLineToArgvW does, without loading
// shell32: the program name runs to the next space or tab, or from a quote to the next quote;
// in an argument, 2n backslashes before a quote are n backslashes and the quote opens or closes
// a quoted part, 2n+1 are n and a literal quote, other backslashes are literal, and two quotes
// inside a quoted part are one literal quote that closes it.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// Reads the program path (first element, may be absent) and the arguments.
LaunchFlags parse_launch_flags(std::span<const std::wstring> args);

// uninstall wins over update; install otherwise.
SetupMode setup_mode(LaunchFlags flags);

// The switches of a run with no page ("--silent"), compared as the flags are.
struct SilentOptions {
  // "--desktop-shortcut" / "--no-desktop-shortcut"; nothing: the install screen's rule.
  std::optional<bool> desktop_shortcut;
  // Both desktop switches were given: a run that cannot know what is meant.
  bool conflicting_desktop_switches = false;
  bool remove_clips = false;     // "--remove-clips"
  bool remove_settings = false;  // "--remove-settings"
  // "--no-force-close": a Vorlen still running after the grace period fails the run instead.
  bool force_close = true;
  // "--allow-downgrade": an install over a newer Vorlen goes ahead.
  bool allow_downgrade = false;
  // "--passive" ("/passive"): a run with no page that shows its progress in a small window.
  bool passive = false;
  // "--all-users" ("/allusers"): the deployment for every user of the machine (all_users.h).
  bool all_users = false;
  // "--at-sign-in": the deployment's run at a user's sign-in.
  bool at_sign_in = false;
  // "--waiting-uninstaller=<path>": given to a relocated copy by the uninstaller that waits for
  // it; that file and its folder are left to the cleanup.
  std::optional<std::wstring> waiting_uninstaller = std::nullopt;
};

// Whether a switch, in ASCII lower case, asks for a run with no page: "--silent", "/s",
// "/silent", "/verysilent" or "/quiet".
bool is_silent_switch(std::wstring_view lowered);

// Whether a switch, in ASCII lower case, asks for a run with no page and a progress window:
// "--passive" or "/passive".
inline bool is_passive_switch(std::wstring_view lowered) {
  return lowered == L"--passive" || lowered == L"/passive";
}

// The silent switches, or nothing when neither a silent nor a passive switch is given (the page
// then decides everything and these switches are ignored).
std::optional<SilentOptions> parse_silent_options(std::span<const std::wstring> args);

// What a relocated uninstaller copy must be given besides --uninstall --relocated to run as
// this one would: "--silent" and the uninstall switches; nothing for a run with the page.
std::vector<std::wstring> relocated_silent_arguments(const std::optional<SilentOptions>& silent);

inline constexpr std::wstring_view WAITING_UNINSTALLER_SWITCH = L"--waiting-uninstaller=";

// The argument that tells a relocated copy which uninstaller waits for it: the switch and the
// path, in double quotes as one argument ('"', which no file name holds, is dropped).
std::wstring waiting_uninstaller_argument(std::wstring_view path);

// Whether the argument is a switch ("--...", "/?" or a silent spelling), not a value.
bool is_switch(std::wstring_view arg);

// The file after "--log" (the first one; compared as the flags are): nothing without the switch,
// empty when it is the last argument or another switch follows it.
std::optional<std::wstring> parse_log_path(std::span<const std::wstring> args);

// The line that refuses the log `log`: inside the install folder, or a file the setup writes.
std::string log_refusal_text(std::wstring_view log, bool inside_install_folder);

// What the opened log is compared with by identity: the install folder (with the program and the
// uninstaller in it) and the shortcuts.
win::LogGuard log_guard(const InstallLayout& layout);

// The log's first line: "Vorlen Setup <version> started: <mode>, <silent|with the page>;
// arguments: <the arguments after the program>; user profile: <folder>".
std::string log_start_line(std::string_view version, SetupMode mode, bool silent,
                           std::span<const std::wstring> args, std::wstring_view profile);

// The log's last line: "exit code <code>".
std::string log_exit_line(int code);

// The log of every run without --log, in the user's temporary folder, and the size from which
// its oldest runs are dropped.
inline constexpr std::wstring_view DEFAULT_LOG_NAME = L"Vorlen Setup.log";
inline constexpr size_t DEFAULT_LOG_LIMIT = 1024 * 1024;

// Whether a line of the log (its time stamp included) is the first line of a run:
// "2026-12-21 08:05:43.123 " (log_file_line), then log_start_line's words.
inline bool is_log_start_line(std::string_view line) {
  constexpr size_t STAMP = 24;
  return line.size() > STAMP && line[STAMP - 1] == ' ' && line[4] == '-' &&
         line.substr(STAMP).starts_with("Vorlen Setup ") &&
         line.find(" started: ") != std::string_view::npos;
}

// What the default log keeps once its `text` has reached `limit` bytes: the newest whole runs
// that fit in half of it (so that it grows for a while before the next trim), possibly none.
// Nothing when it is below the limit or does not begin with a run's first line (a file that is
// not a log of ours is left as it is).
std::optional<std::string_view> trimmed_default_log(std::string_view text, size_t limit);

// "vorlen-uninstall-<pid>.exe".
std::wstring relocated_copy_name(uint32_t process_id);

// The relocated copy's command line: the program in quotes, then --uninstall --relocated, then
// each of `passed_on` after one space.
std::wstring relocated_command_line(std::wstring_view program,
                                    std::span<const std::wstring> passed_on = {});

// Whether two folders are the same as text: same length, equal after folding A to Z.
bool is_same_folder_text(std::wstring_view a, std::wstring_view b);

// The local system account's SID, under which deployment tools run their "system" context.
inline constexpr std::wstring_view SYSTEM_ACCOUNT_SID = L"S-1-5-18";
inline constexpr std::string_view SYSTEM_ACCOUNT_TEXT =
    "Vorlen Setup installs Vorlen for one user. Run it as that user, not as the system account.";

// Whether the SID text (as ConvertSidToStringSidW gives it) is the local system account's: the
// setup would install into the system's own profile, where no user finds it.
bool is_system_account(std::wstring_view sid);

// The path after "--waiting-uninstaller=" (the last one; compared as the flags are), or nothing.
std::optional<std::wstring> parse_waiting_uninstaller(std::span<const std::wstring> args);

// Copies an uninstaller running from the install folder to the temporary folder and starts
// the copy (with `passed_on` after its two flags, then this file's path as the waiting
// uninstaller); nothing when relocation does not apply or any step fails (silently: the caller
// goes on in place). Otherwise it gives the copy its standard output and error, waits for it,
// with the page or without, and gives the copy's code and the code the caller ends with: the
// copy's, checked as below. It writes no log line: the copy opens the log and says the run.
struct HandOver {
  int copy_code = 1;
  int code = 1;
};
std::optional<HandOver> relocate_uninstaller(std::span<const std::wstring> passed_on);

// The Windows Installer's "the user cancelled the installation" (ERROR_INSTALL_USEREXIT).
inline constexpr int UNINSTALL_CANCELLED_EXIT = 1602;

// The exit code of a relocated copy that uninstalled with the page, by its last run: 0 when it
// succeeded, 1 when it failed, UNINSTALL_CANCELLED_EXIT when the page was closed with none.
inline int page_uninstall_exit_code(std::optional<bool> last_run_succeeded) {
  if (!last_run_succeeded) return UNINSTALL_CANCELLED_EXIT;
  return *last_run_succeeded ? 0 : 1;
}

// The code a waiting uninstaller ends with for its copy's `code`: 0 only when the uninstall
// entry and the program in `install_dir` are gone (a copy killed from outside may read as 0),
// otherwise 1; other codes stay as they are.
int checked_uninstall_code(int code, const std::wstring& install_dir);

// The program's whole life after start-up; returns the exit code.
int run(std::span<const std::wstring> args);

}  // namespace setup
