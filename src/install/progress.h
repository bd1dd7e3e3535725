// Progress reports of the pipelines, sent to the page as "setup://progress" events.
#pragma once

#include <string>
#include <string_view>

#include "core/shell_handle.h"

namespace setup {

inline constexpr std::string_view PROGRESS_EVENT = "setup://progress";

// {"percent":<clamped to 0..100>,"label":"..."}, compact, doubles in their shortest exact form.
std::string progress_payload_json(double percent, std::string_view label);

// Sends one event to every listener; any failure is ignored.
void emit_progress(ShellHandle& app, double percent, std::string_view label);

}  // namespace setup
