// The uninstall pipeline.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/records.h"
#include "core/run_report.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"

namespace setup {

// Removes Vorlen for the current user; only the layout, a Vorlen that stays running when it may
// not be forced (VorlenRunning, nothing removed) and the program files can end it with an
// error. The uninstaller is the last program file to go, after the entry; a failed removal puts
// the shortcuts back and keeps a working uninstaller, and its error names the file and says what
// went for good. The report says what the closing step found and did, and holds the folders that
// cannot go now for the deferred removal.
RunReport run_uninstall(ShellHandle& app, const UninstallOptions& options);

// Deletes the Run values whose text contains the installed program's path, and the user's
// start-up choices of the same names; returns how many values went. Never fails.
size_t remove_autostart_entries(std::wstring_view install_dir);

}  // namespace setup
