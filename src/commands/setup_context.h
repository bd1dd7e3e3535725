// The survey of the machine that the page asks for first.
#pragma once

#include "core/records.h"
#include "core/setup_error.h"
#include "core/setup_state.h"
#include "core/shell_handle.h"

namespace setup {

// Layout, clips (uninstall mode only), version, installed version, install folder, running
// Vorlen, desktop shortcut, payload, mode. Only the layout can fail it; every other probe has
// its fallback. Writes nothing.
Result<SetupContext> setup_context(ShellHandle& app, const SetupState& state);

}  // namespace setup
