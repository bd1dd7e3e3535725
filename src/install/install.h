// The install pipeline: install, reinstall and update.
#pragma once

#include "core/records.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"

namespace setup {

// Closes Vorlen, writes the program and the uninstaller, the shortcuts and the uninstall
// entry, reporting progress; stops at the first failure and rolls nothing back. Runs on a
// thread that is in a COM apartment (the shortcuts are written through COM). A Vorlen that
// stays running when it may not be forced fails the run with VorlenRunning, nothing changed.
Result<> run_install(ShellHandle& app, const InstallOptions& options);

}  // namespace setup
