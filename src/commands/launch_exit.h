// The commands that end a run: starting the installed Vorlen and leaving the setup.
#pragma once

#include "core/setup_error.h"
#include "core/setup_state.h"
#include "core/shell_handle.h"

namespace setup {

// Starts install_dir\vorlen.exe without arguments in its own folder and keeps nothing of it.
// Fails with the layout's text or the I/O text of the start.
Result<> launch_vorlen(ShellHandle& app);

// Whether a process of install_dir\vorlen.exe is running now; false when the layout cannot be
// resolved.
bool installed_vorlen_running();

// Starts the delayed cleanup, then asks the shell to end with exit code 0. Never fails.
void exit_setup(ShellHandle& app, SetupState& state);

}  // namespace setup
