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

// {"percent":<0..100>,"label":"...","step":"<key>"}, compact, the percent in its shortest exact
// form; "step" only when the step has a key.
std::string progress_event_json(const Progress& progress);

// The key under which a progress event may replace an untaken one: its step, so that every
// change of step reaches the page; none for the finishing event, which always does.
std::string progress_coalescing_key(const Progress& progress);

// What kind of failure the page is told of: "busy" (another run held the lock), "vorlenRunning"
// (it stayed and could not be forced), "stepFailed" (a step of the run failed: the details name
// it), "pathTooLong" (the install folder), the key of a text of its own ("damagedPayload",
// "localAppDataUnset", "localAppDataRelative", "taskNotStarted"), else "failed".
std::string_view outcome_kind(const SetupError& error);

// {"ok":true}, or {"ok":false,"error":"<text>","kind":"<outcome_kind>"} with "busy":true when
// another run held the lock, and "details" (failure_details_json) when the error has its parts.
std::string outcome_event_json(const Result<>& outcome);

// A failure's parts: {"step","reason","lead","file","holder","limit","system","text","textKey",
// "changed","after"}, each only when it has a value ("lead": lead_key, the key of the sentence
// that leads, so that the page decides nothing); "changed" and "after" are lists of
// {"item","path","backup"}.
std::string failure_details_json(const FailureDetails& details);

}  // namespace setup
