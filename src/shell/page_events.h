// The events the page receives on its stream, in their JSON forms.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/progress.h"
#include "core/setup_error.h"

namespace setup {

inline constexpr std::string_view PROGRESS_EVENT = "setup://progress";
inline constexpr std::string_view OUTCOME_EVENT = "setup://outcome";

// {"percent":<0..100>,"label":"..."}, compact, the percent in its shortest exact form.
std::string progress_event_json(const Progress& progress);

// The key under which a progress event may replace an untaken one: its label, so that every
// change of step reaches the page; none for the finishing event, which always does.
std::string progress_coalescing_key(const Progress& progress);

// {"ok":true}, or {"ok":false,"error":"<text>"} with "busy":true when another run held the lock,
// and "details" (failure_details_json) when the error has its parts as values.
std::string outcome_event_json(const Result<>& outcome);

// A failure's parts: {"step","reason","file","holder","limit","system","text","changed","after"},
// each only when it has a value; "changed" and "after" are lists of {"item","path","backup"}.
JsonValue failure_details_json(const FailureDetails& details);

}  // namespace setup
