// The JSON forms of the records the host sends to the page.
#pragma once

#include <string>

#include "core/records.h"

namespace setup {

// The eight members in order, compact; `installedVersion` and `clips` null when absent.
std::string setup_context_json(const SetupContext& context);

}  // namespace setup
