// The survey of the machine that the page asks for first.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "core/setup_error.h"
#include "core/setup_state.h"
#include "core/shell_handle.h"

namespace setup {

// Whether the survey looks for a running Vorlen, which takes a list of every process. A run
// without a page skips it: its closing step, next, takes a list of its own.
enum class RunningVorlenProbe : uint8_t { taken, skipped };

// Layout, clips (uninstall mode only), version, installed version, install folder, running
// Vorlen (false when the probe is skipped), desktop shortcut, payload, mode. Only the layout can
// fail it; every other probe has its fallback. Writes nothing.
Result<SetupContext> setup_context(ShellHandle& app, const SetupState& state,
                                   RunningVorlenProbe running_probe = RunningVorlenProbe::taken);

}  // namespace setup
