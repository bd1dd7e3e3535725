// The shell's whole life: host, browser window, event loop.
#pragma once

#include <span>
#include <string_view>

#include "commands/command_spec.h"
#include "core/setup_state.h"

namespace setup {

// Starts the host with the embedded page and `commands`, shows the page (VORLEN_SETUP_BROWSER:
// "none", a browser's path, or unset for Edge/Chrome, else the default browser), and runs the
// event loop until the program ends; returns the exit code. A failed start writes
// "failed to run Vorlen Setup: <reason>" to standard error and returns non-zero.
int run_shell(SetupState& state, std::span<const CommandSpec> commands);

// Writes a line of UTF-8 text to standard error (seen only when someone started the program
// from a console or redirected it).
void write_standard_error(std::string_view line);

}  // namespace setup
