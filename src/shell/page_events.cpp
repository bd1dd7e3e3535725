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

}  // namespace setup
