// The five commands the page can call, as the host runs them.
#pragma once

#include <span>

#include "commands/command_spec.h"

namespace setup {

// The main-thread commands alone (setup_context, launch_vorlen, exit_setup).
std::span<const CommandSpec> window_commands();

// All five: the window commands, then install and uninstall on pipeline threads.
std::span<const CommandSpec> setup_commands();

}  // namespace setup
