// The events the page receives on its stream, in their JSON forms.
#pragma once

#include <string>
#include <string_view>

#include "core/progress.h"

namespace setup {

inline constexpr std::string_view PROGRESS_EVENT = "setup://progress";

// {"percent":<0..100>,"label":"..."}, compact, the percent in its shortest exact form.
std::string progress_event_json(const Progress& progress);

}  // namespace setup
