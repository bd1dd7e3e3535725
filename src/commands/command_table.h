// The five commands the page can call, as the session runs them.
#pragma once

#include <span>

#include "commands/command_spec.h"

namespace setup {

// The commands that run on the face's thread alone (setup_context, launch_vorlen, exit_setup).
std::span<const CommandSpec> main_thread_commands();

// All five: the main-thread commands, then install and uninstall as the session's runs.
std::span<const CommandSpec> setup_commands();

}  // namespace setup
