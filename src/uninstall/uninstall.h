// The uninstall pipeline.
#pragma once

#include <string_view>

#include "core/records.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"

namespace setup {

// Removes Vorlen for the current user; only the layout, a Vorlen that stays running when it may
// not be forced (VorlenRunning, nothing removed) and the program files can end it with an
// error. Folders that cannot go now end up in the state's pending removals.
Result<> run_uninstall(ShellHandle& app, const UninstallOptions& options);

// Deletes the Run values whose text contains the installed program's path, and the user's
// start-up choices of the same names. Never fails.
void remove_autostart_entries(std::wstring_view install_dir);

}  // namespace setup
