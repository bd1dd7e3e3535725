// Progress reports of the pipelines: clamped, handed to the shell, failures ignored.
#include "install/progress.h"

#include <algorithm>

namespace setup {

void emit_progress(ShellHandle& app, double percent, const RunStep& step) {
  try {
    app.report_progress(
        {std::clamp(percent, 0.0, 100.0), std::string(step.label), std::string(step.key)});
  } catch (...) {
    // Progress is advisory: nothing about its delivery may end a pipeline.
  }
}

}  // namespace setup
