// A run's progress as the pipelines report it; each face formats it at its own edge.
#pragma once

#include <string>

namespace setup {

struct Progress {
  double percent = 0;  // 0 to 100
  std::string label;   // the step, such as "Copying files"
};

}  // namespace setup
