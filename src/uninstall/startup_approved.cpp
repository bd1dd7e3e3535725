// Removing the start-up choices that belonged to Run values the uninstall removed.
#include "uninstall/startup_approved.h"

#include <windows.h>

#include "win/registry.h"

namespace setup {

void remove_startup_approvals(std::span<const std::wstring> run_value_names) {
  if (run_value_names.empty()) return;
  auto key =
      win::open_key(HKEY_CURRENT_USER, STARTUP_APPROVED_RUN_KEY_PATH, win::KeyAccess::read_write);
  if (!key) return;
  for (const std::wstring& name : run_value_names) win::delete_value(key->get(), name);
}

}  // namespace setup
