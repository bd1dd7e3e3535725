// Progress events: clamp, serialise, broadcast, ignore failures.
#include "install/progress.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace setup {

std::string progress_payload_json(double percent, std::string_view label) {
  nlohmann::ordered_json payload;
  payload["percent"] = std::clamp(percent, 0.0, 100.0);
  payload["label"] = label;
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_progress(ShellHandle& app, double percent, std::string_view label) {
  try {
    app.emit(PROGRESS_EVENT, progress_payload_json(percent, label));
  } catch (...) {
    // Progress is advisory: nothing about its delivery may end a pipeline.
  }
}

}  // namespace setup
