// The deployment for every user: its switch, its sign-in command and the sign-in run's rule.
#include "launch/all_users.h"

#include "core/semantic_version.h"
#include "win/process.h"

namespace setup {

bool is_all_users_switch(std::wstring_view lowered) {
  return lowered == L"--all-users" || lowered == L"/allusers";
}

std::wstring sign_in_command(std::wstring_view program, std::optional<bool> desktop_shortcut) {
  std::wstring command = win::quoted_program(program) + L" " + std::wstring(SIGN_IN_SWITCH);
  if (desktop_shortcut)
    command += *desktop_shortcut ? L" --desktop-shortcut" : L" --no-desktop-shortcut";
  return command;
}

std::optional<std::string> sign_in_skip_reason(bool uninstalled_mark,
                                               const std::optional<std::string>& installed,
                                               std::string_view own) {
  if (uninstalled_mark) {
    return "This user uninstalled Vorlen: the sign-in run installs it no more.";
  }
  if (installed && is_same_or_newer(*installed, own)) {
    return "Vorlen " + *installed + " is installed for this user: nothing to do.";
  }
  return std::nullopt;
}

}  // namespace setup
