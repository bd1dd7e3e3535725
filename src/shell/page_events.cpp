// The page's events as JSON.
#include "shell/page_events.h"

#include "core/json.h"
#include "install/failure_text.h"
#include "win/text.h"

namespace setup {
namespace {

void put_text(JsonObjectText& json, std::string_view key, const std::string& text) {
  if (!text.empty()) json.text(key, text);
}

std::string items_json(const std::vector<FailureItem>& items) {
  std::string list = "[";
  for (const FailureItem& one : items) {
    if (list.size() > 1) list += ',';
    JsonObjectText json;
    json.text("item", one.key);
    put_text(json, "path", one.path);
    put_text(json, "backup", one.backup);
    list += std::move(json).finish();
  }
  list += ']';
  return list;
}

}  // namespace

std::string failure_details_json(const FailureDetails& details) {
  JsonObjectText json;
  put_text(json, "step", details.step);
  put_text(json, "reason", details.reason);
  // The sentence that leads, decided here for the page, which only translates it.
  put_text(json, "lead", lead_key(details));
  put_text(json, "file", details.file);
  put_text(json, "holder", details.holder);
  if (details.limit > 0) json.number("limit", static_cast<int64_t>(details.limit));
  put_text(json, "system", details.system);
  put_text(json, "text", details.text);
  put_text(json, "textKey", details.text_key);
  if (details.changed) json.json("changed", items_json(*details.changed));
  if (details.after) json.json("after", items_json(*details.after));
  return std::move(json).finish();
}

std::string_view outcome_kind(const SetupError& error) {
  if (error.kind() == SetupError::Kind::Busy) return "busy";
  if (error.kind() == SetupError::Kind::VorlenRunning) return "vorlenRunning";
  const FailureDetails* details = error.details();
  if (details == nullptr) return "failed";
  if (!details->step.empty()) return "stepFailed";
  if (!details->text_key.empty()) return details->text_key;
  if (details->reason == INSTALL_PATH_TOO_LONG) return "pathTooLong";
  return "failed";
}

std::string progress_event_json(const Progress& progress) {
  JsonObjectText payload;
  payload.number("percent", progress.percent).text("label", progress.label);
  put_text(payload, "step", progress.step);
  return std::move(payload).finish();
}

std::string progress_coalescing_key(const Progress& progress) {
  if (progress.percent >= 100) return {};
  return win::concat({"progress:", progress.step.empty() ? progress.label : progress.step});
}

std::string outcome_event_json(const Result<>& outcome) {
  JsonObjectText payload;
  payload.flag("ok", outcome.has_value());
  if (!outcome) {
    payload.text("error", outcome.error().text()).text("kind", outcome_kind(outcome.error()));
    if (outcome.error().kind() == SetupError::Kind::Busy) payload.flag("busy", true);
    if (const FailureDetails* details = outcome.error().details()) {
      payload.json("details", failure_details_json(*details));
    }
  }
  return std::move(payload).finish();
}

}  // namespace setup
