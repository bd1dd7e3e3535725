// The page's events as JSON.
#include "shell/page_events.h"

#include "core/json.h"

namespace setup {

std::string progress_event_json(const Progress& progress) {
  JsonValue payload;
  payload["percent"] = progress.percent;
  payload["label"] = progress.label;
  return payload.dump();
}

std::string progress_coalescing_key(const Progress& progress) {
  if (progress.percent >= 100) return {};
  return "progress:" + progress.label;
}

std::string outcome_event_json(const Result<>& outcome) {
  JsonValue payload;
  payload["ok"] = outcome.has_value();
  if (!outcome) {
    payload["error"] = outcome.error().text();
    if (outcome.error().kind() == SetupError::Kind::Busy) payload["busy"] = true;
  }
  return payload.dump();
}

}  // namespace setup
