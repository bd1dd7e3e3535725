// Reading the command line and choosing the mode: pure rules.
#include "launch/launch.h"

#include <utility>

#include "launch/all_users.h"

#include "core/paths.h"
#include "install/shortcuts.h"
#include "win/process.h"
#include "win/text.h"

namespace setup {

// Turns a command line into arguments, and those into a mode, silent options and a log path, then
// writes the log texts and the command line for a relocated copy. The argument parsers take a list
// with the program path first and skip that element when looking for switches. They match on a
// lower-cased copy but take values such as paths from the original text, and they pass over
// unknown switches without an error. No state is shared, but the two directions must agree: what
// the relocation functions write is read back by these same parsers in the copy.
LaunchFlags parse_launch_flags(std::span<const std::wstring> args) {
  LaunchFlags flags;
  if (args.empty()) return flags;
  // The program's own name can choose the mode: uninstall.exe needs no switch at all.
  flags.uninstall = win::equals_ascii_ci(file_stem(args.front()), L"uninstall");
  for (const std::wstring& arg : args.subspan(1)) {
    std::wstring lowered = win::ascii_lower(arg);
    if (lowered == L"--uninstall") flags.uninstall = true;
    if (lowered == L"--update") flags.update = true;
    if (lowered == L"--relocated") flags.relocated = true;
  }
  return flags;
}

SetupMode setup_mode(LaunchFlags flags) {
  if (flags.uninstall) return SetupMode::uninstall;
  if (flags.update) return SetupMode::update;
  return SetupMode::install;
}

bool is_silent_switch(std::wstring_view lowered) {
  // The spellings that deployment tools and other installers use for a run without a page.
  for (std::wstring_view spelling : {L"--silent", L"/s", L"/silent", L"/verysilent", L"/quiet"}) {
    if (lowered == spelling) return true;
  }
  return false;
}

// Switches are gathered first and judged after the loop, so their order does not matter:
// "--remove-clips --silent" works, while "--remove-clips" alone gives nothing.
std::optional<SilentOptions> parse_silent_options(std::span<const std::wstring> args) {
  if (args.empty()) return std::nullopt;
  bool silent = false;
  bool desktop = false;
  bool no_desktop = false;
  SilentOptions options;
  for (const std::wstring& arg : args.subspan(1)) {
    std::wstring lowered = win::ascii_lower(arg);
    if (is_silent_switch(lowered)) silent = true;
    // The chained assignment also turns silent on, so "--passive" is enough without "--silent".
    if (is_passive_switch(lowered)) silent = options.passive = true;
    // Runs of the deployment for every user never show the page.
    if (is_all_users_switch(lowered)) silent = options.all_users = true;
    if (lowered == SIGN_IN_SWITCH) silent = options.at_sign_in = true;
    if (lowered == L"--desktop-shortcut") desktop = true;
    if (lowered == L"--no-desktop-shortcut") no_desktop = true;
    if (lowered == L"--remove-clips") options.remove_clips = true;
    if (lowered == L"--remove-settings") options.remove_settings = true;
    if (lowered == L"--no-force-close") options.force_close = false;
    if (lowered == L"--allow-downgrade") options.allow_downgrade = true;
  }
  if (!silent) return std::nullopt;
  options.waiting_uninstaller = parse_waiting_uninstaller(args);
  options.conflicting_desktop_switches = desktop && no_desktop;
  // Only one of the two switches given sets a value: "--no-desktop-shortcut" alone stores false.
  // With both or neither the option stays empty, and conflicting_desktop_switches tells those two
  // cases apart.
  if (desktop != no_desktop) options.desktop_shortcut = desktop;
  return options;
}

std::optional<std::wstring> parse_waiting_uninstaller(std::span<const std::wstring> args) {
  std::optional<std::wstring> path;
  // subspan(1) on an empty span is undefined, hence the test.
  for (const std::wstring& arg : args.empty() ? args : args.subspan(1)) {
    if (win::ascii_lower(arg).starts_with(WAITING_UNINSTALLER_SWITCH)) {
      // The prefix is found in the lowered text but cut from the original, which keeps the path's
      // case. A later switch overwrites an earlier one.
      path = arg.substr(WAITING_UNINSTALLER_SWITCH.size());
    }
  }
  return path;
}

std::vector<std::wstring> relocated_silent_arguments(const std::optional<SilentOptions>& silent) {
  std::vector<std::wstring> arguments;
  if (!silent) return arguments;
  // Each row pairs a condition with the spelling that parse_silent_options reads back. force_close
  // is negated because it is on by default and only its absence needs a switch.
  const std::pair<bool, const wchar_t*> switches[] = {
      {true, silent->passive ? L"--passive" : L"--silent"},
      {silent->remove_clips, L"--remove-clips"},
      {silent->remove_settings, L"--remove-settings"},
      {!silent->force_close, L"--no-force-close"},
  };
  for (auto [given, spelling] : switches) {
    if (given) arguments.push_back(spelling);
  }
  return arguments;
}

bool is_switch(std::wstring_view arg) {
  std::wstring lowered = win::ascii_lower(arg);
  // Anything that starts with "--" counts, known or not, but slash forms must match whole: "/s" is
  // a switch and "/s.log" is a value.
  return lowered.starts_with(L"--") || lowered == L"/?" || is_silent_switch(lowered) ||
         is_passive_switch(lowered) || is_all_users_switch(lowered);
}

std::optional<std::wstring> parse_log_path(std::span<const std::wstring> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (win::ascii_lower(args[i]) != L"--log") continue;
    // An empty string differs from nothing: named_log_path reports it on standard error, while
    // nothing selects the default log. "--log --silent" therefore gives an empty string.
    if (i + 1 == args.size() || is_switch(args[i + 1])) return std::wstring();
    return args[i + 1];
  }
  return std::nullopt;
}

std::string log_refusal_text(std::wstring_view log, bool inside_install_folder) {
  const char* why = inside_install_folder
                        ? " is inside the install folder, which the setup replaces or removes"
                        : " is a file that the setup writes";
  return "The log file " + win::to_utf8(log) + why + "; the run goes on without it.";
}

win::LogGuard log_guard(const InstallLayout& layout) {
  // The program and the uninstaller lie in the install folder: its identity covers them.
  win::LogGuard guard{.folder = layout.install_dir,
                      .files = {start_menu_shortcut_path(layout.start_menu_dir)}};
  if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout)) {
    guard.files.push_back(*desktop);
  }
  return guard;
}

std::string log_start_line(std::string_view version, SetupMode mode, bool silent,
                           std::span<const std::wstring> args, std::wstring_view profile) {
  // is_log_start_line looks for "Vorlen Setup " and " started: ", so a change to these words must
  // be made there too, or trimming no longer finds where runs begin.
  std::string line = "Vorlen Setup " + std::string(version) +
                     " started: " + std::string(mode_name(mode)) +
                     (silent ? ", silent" : ", with the page") + "; arguments:";
  for (const std::wstring& arg : args.empty() ? args : args.subspan(1)) {
    line += " " + win::to_utf8(arg);
  }
  return line + "; user profile: " + win::to_utf8(profile);
}

std::string log_exit_line(int code) { return "exit code " + std::to_string(code); }

std::optional<std::string_view> trimmed_default_log(std::string_view text, size_t limit) {
  if (text.size() < limit || !is_log_start_line(text.substr(0, text.find('\n')))) {
    return std::nullopt;
  }
  // The earliest run's first line from which the rest fits in half the limit (the text is at
  // least the limit long, so the search starts inside it).
  size_t newline = text.find('\n', text.size() - limit / 2 - 1);
  for (; newline != std::string_view::npos; newline = text.find('\n', newline + 1)) {
    std::string_view rest = text.substr(newline + 1);
    if (is_log_start_line(rest.substr(0, rest.find('\n')))) return rest;
  }
  // No later run fits, so the result is an empty view, not nothing, and trim_default_log then
  // empties the file. Returned views point into the caller's text, which must outlive them.
  return text.substr(text.size());
}

std::wstring waiting_uninstaller_argument(std::wstring_view path) {
  return win::quoted_program(std::wstring(WAITING_UNINSTALLER_SWITCH) + std::wstring(path));
}

// The process id keeps the copies of two running uninstallers apart. This stem is not "uninstall",
// so the copy depends on the --uninstall switch for its mode.
std::wstring relocated_copy_name(uint32_t process_id) {
  return L"vorlen-uninstall-" + win::decimal_text(process_id) + L".exe";
}

std::wstring relocated_command_line(std::wstring_view program,
                                    std::span<const std::wstring> passed_on) {
  std::wstring command_line = win::quoted_program(program) + L" --uninstall --relocated";
  // Arguments are joined as they stand, so one that may hold spaces must arrive already quoted.
  for (const std::wstring& argument : passed_on) command_line += L" " + argument;
  return command_line;
}

bool is_system_account(std::wstring_view sid) {
  // SID texts are not case-sensitive ("s-1-5-18" names the same account).
  return win::equals_ascii_ci(sid, SYSTEM_ACCOUNT_SID);
}

bool is_same_folder_text(std::wstring_view a, std::wstring_view b) {
  return win::equals_ascii_ci(win::display_form(a), win::display_form(b));
}

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program name: no backslash rules, and a quote only starts or ends it.
size_t read_program_name(std::wstring_view line, std::wstring& name) {
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    size_t end = line.find(L'"', 1);
    // An unclosed quote takes the whole rest of the line as the name.
    name = line.substr(1, end == std::wstring_view::npos ? std::wstring_view::npos : end - 1);
    return end == std::wstring_view::npos ? line.size() : end + 1;
  }
  while (at < line.size() && !is_blank(line[at])) ++at;
  name = line.substr(0, at);
  return at;
}

// A quote at `at`, after `backslashes` backslashes (already passed); gives where reading goes on.
size_t read_quote(std::wstring_view line, size_t at, size_t backslashes, bool& quoted,
                  std::wstring& argument) {
  // Three backslashes before a quote give one backslash and a literal quote; four give two, and
  // the quote then opens or closes a quoted part.
  argument.append(backslashes / 2, L'\\');
  if (backslashes % 2 == 1) {
    argument.push_back(L'"');
  } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
    argument.push_back(L'"');
    // The line "a""b c" shows the effect: the pair adds one quote and ends quoting, so the blank
    // splits it into a"b and c.
    quoted = false;
    ++at;
  } else {
    quoted = !quoted;
  }
  return at + 1;
}

// One argument from `at` (not blank); gives where the next one may begin.
size_t read_argument(std::wstring_view line, size_t at, std::wstring& argument) {
  bool quoted = false;
  while (at < line.size() && (quoted || !is_blank(line[at]))) {
    // The run is counted before anything is added, because its meaning depends on whether a quote
    // follows.
    size_t backslashes = 0;
    while (at < line.size() && line[at] == L'\\') {
      ++backslashes;
      ++at;
    }
    if (at < line.size() && line[at] == L'"') {
      at = read_quote(line, at, backslashes, quoted, argument);
    } else if (backslashes > 0) {
      argument.append(backslashes, L'\\');
    } else {
      argument.push_back(line[at++]);
    }
  }
  return at;
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  // The first element exists from the start, so even an empty line gives one empty program name.
  std::vector<std::wstring> args(1);
  size_t at = read_program_name(line, args[0]);
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) return args;
    // The new element is added before it is read, so a bare pair of quotes is kept as an empty
    // argument.
    at = read_argument(line, at, args.emplace_back());
  }
}

}  // namespace setup
