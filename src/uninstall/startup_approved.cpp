// Removing the start-up choices that belonged to Run values the uninstall removed.
#include "uninstall/startup_approved.h"

#include <windows.h>

#include "win/unique.h"

namespace setup {

void remove_startup_approvals(std::span<const std::wstring> run_value_names) {
  if (run_value_names.empty()) return;
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(STARTUP_APPROVED_RUN_KEY_PATH).c_str(), 0,
                      KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) {
    return;
  }
  for (const std::wstring& name : run_value_names) ::RegDeleteValueW(key.get(), name.c_str());
}

}  // namespace setup
