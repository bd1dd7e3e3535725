// Progress events: clamp, serialise, broadcast, ignore failures.
#include "install/progress.h"

#include <algorithm>

#include "core/json.h"

namespace setup {

std::string progress_payload_json(double percent, std::string_view label) {
  JsonValue payload;
  payload["percent"] = std::clamp(percent, 0.0, 100.0);
  payload["label"] = label;
  return payload.dump();
}

void emit_progress(ShellHandle& app, double percent, std::string_view label) {
  try {
    app.emit(PROGRESS_EVENT, progress_payload_json(percent, label));
  } catch (...) {
    // Progress is advisory: nothing about its delivery may end a pipeline.
  }
}

}  // namespace setup
