// The survey of the machine that the page asks for first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/records.h"
#include "core/setup_error.h"
#include "core/setup_state.h"
#include "core/shell_handle.h"

namespace setup {

// Whether the survey looks for a running Vorlen, which takes a list of every process. A run
// without a page skips it: its closing step, next, takes a list of its own.
enum class RunningVorlenProbe : uint8_t { taken, skipped };

// The install screen's starting choice, which a silent run without a desktop switch takes too: in
// update mode the desktop shortcut as it is; otherwise ticked for a first install, and as it is
// for a reinstall.
bool default_desktop_shortcut(const SetupContext& context);

// Whether the uninstall entry names a newer Vorlen than this setup's own version; an entry version
// that does not parse counts as older.
bool installed_is_newer(const SetupContext& context);

// The one downgrade rule of both faces: an install over an installed Vorlen that is newer than
// this setup's version, without leave (`allowed`: --allow-downgrade, or the page's question
// answered), is refused before anything changes with "A newer Vorlen (<installed>) is already
// installed. Nothing was changed." (key "newerInstalled"); nothing otherwise.
inline constexpr std::string_view NEWER_INSTALLED_KEY = "newerInstalled";
std::optional<SetupError> refused_downgrade(const ShellHandle& app, bool allowed);

// How long the closing step of the mode's run waits for a running Vorlen before forcing it.
uint32_t closing_grace_seconds(SetupMode mode);

// Layout, clips (uninstall mode only), version, installed version, install folder, running
// Vorlen (false when the probe is skipped), desktop shortcut, payload, mode, the run's log. Only
// the layout can
// fail it; every other probe has its fallback. Writes nothing.
Result<SetupContext> setup_context(ShellHandle& app, const SetupState& state,
                                   RunningVorlenProbe running_probe = RunningVorlenProbe::taken);

}  // namespace setup
