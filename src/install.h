// The install pipeline: install, reinstall and update.
#pragma once

#include "commands/records.h"
#include "commands/setup_error.h"
#include "lib/shell_handle.h"

namespace setup {

// Closes Vorlen, writes the program and the uninstaller, the shortcuts and the uninstall
// entry, reporting progress; stops at the first failure and rolls nothing back.
Result<> run_install(ShellHandle& app, const InstallOptions& options);

}  // namespace setup
