// Progress reports of the pipelines.
#pragma once

#include <string_view>

#include "core/shell_handle.h"

namespace setup {

// Reports the step with its percent clamped to 0..100; any failure is ignored.
void emit_progress(ShellHandle& app, double percent, const RunStep& step);

}  // namespace setup
