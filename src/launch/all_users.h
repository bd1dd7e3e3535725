// The deployment for every user of the machine (--all-users): a copy of the setup under Program
// Files, one command that every user's sign-in runs, and an uninstall entry of its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launch/launch.h"
#include "win/process.h"

namespace setup {

inline constexpr std::wstring_view ALL_USERS_FOLDER_NAME = L"Vorlen Setup";
inline constexpr std::wstring_view ALL_USERS_PROGRAM_NAME = L"vorlen-setup.exe";
inline constexpr std::wstring_view ALL_USERS_DISPLAY_NAME = L"Vorlen Setup (for all users)";
// The deployment's uninstall entry, under HKEY_LOCAL_MACHINE.
inline constexpr std::wstring_view ALL_USERS_KEY_PATH =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlen Setup (for all users)";
// The sign-in command: this value of HKEY_LOCAL_MACHINE's Run key (RUN_KEY_PATH).
inline constexpr std::wstring_view SIGN_IN_VALUE_NAME = L"Vorlen Setup";
inline constexpr std::wstring_view SIGN_IN_SWITCH = L"--at-sign-in";
// The mark that a user's uninstall leaves while a deployment exists, under HKEY_CURRENT_USER.
inline constexpr std::wstring_view USER_CHOICE_KEY_PATH = L"Software\\Tessane\\Vorlen Setup";
inline constexpr std::wstring_view UNINSTALLED_MARK_NAME = L"UninstalledVorlen";

// ERROR_ELEVATION_REQUIRED: what Windows answers for a program that needs administrator rights.
inline constexpr int ELEVATION_REQUIRED_EXIT = 740;
inline constexpr std::string_view ELEVATION_REQUIRED_TEXT =
    "Vorlen Setup needs administrator rights to install or remove Vorlen for every user of this "
    "computer. Run it from an elevated prompt, or as the system account.";

// Whether a switch, in ASCII lower case, asks for the deployment: "--all-users" or "/allusers".
inline bool is_all_users_switch(std::wstring_view lowered) {
  return lowered == L"--all-users" || lowered == L"/allusers";
}

// The sign-in command of the deployment whose copy is `program`: the copy, SIGN_IN_SWITCH and
// the deployment's desktop switch, if one was given.
inline std::wstring sign_in_command(std::wstring_view program,
                                    std::optional<bool> desktop_shortcut) {
  std::wstring command = win::quoted_program(program);
  command += L" --at-sign-in";
  if (desktop_shortcut) {
    command += *desktop_shortcut ? L" --desktop-shortcut" : L" --no-desktop-shortcut";
  }
  return command;
}

// Why a sign-in run leaves this user alone, or nothing when it installs or updates: the user
// uninstalled Vorlen (the mark), or the installed version is the same as `own` or newer. An
// installed version that does not read counts as older, as for any install.
std::optional<std::string> sign_in_skip_reason(bool uninstalled_mark,
                                               const std::optional<std::wstring>& installed,
                                               std::string_view own);

// Deploys (or with "--uninstall" removes) the setup for every user of the machine, as the
// switches say; silent, writing its lines to standard error and the log. Returns the exit code:
// 0, ELEVATION_REQUIRED_EXIT without administrator rights, SILENT_EXIT_BAD_SWITCHES for both
// desktop switches, SILENT_EXIT_NEWER_INSTALLED over a newer deployment without
// --allow-downgrade, else 1 on failure. Nothing is written to any user's profile.
int run_all_users(const SilentOptions& options, bool remove);

// After a user's run that succeeded: an uninstall while a deployment exists leaves the mark, so
// that no sign-in installs Vorlen again for this user; the user's own install or update (not a
// sign-in run) clears it.
void record_user_choice(SetupMode mode, bool at_sign_in);

// sign_in_skip_reason for this user: the mark, and the installed version of the uninstall entry.
std::optional<std::string> sign_in_skip();

}  // namespace setup
