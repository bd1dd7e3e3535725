// The deployment for every user: its switch, its sign-in command and the sign-in run's rule.
#include "launch/all_users.h"

#include "core/semantic_version.h"
#include "win/process.h"
#include "win/text.h"

namespace setup {

std::optional<std::string> sign_in_skip_reason(bool uninstalled_mark,
                                               const std::optional<std::wstring>& installed,
                                               std::string_view own) {
  if (uninstalled_mark) {
    return "This user uninstalled Vorlen: the sign-in run installs it no more.";
  }
  std::string text = win::to_utf8(installed.value_or(L""));
  if (!is_same_or_newer(text, own)) return std::nullopt;
  return "Vorlen " + text + " is installed for this user: nothing to do.";
}

}  // namespace setup
