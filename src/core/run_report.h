// What one run of a pipeline did, as the pipeline returns it to the session: the session reads
// it to decide what follows (starting Vorlen again, the cleanup), and the faces show it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/setup_error.h"

namespace setup {

// What the closing step found and did, by process id.
struct ClosingFindings {
  std::vector<uint32_t> running;        // the Vorlen processes found running during the step
  std::vector<uint32_t> asked;          // those whose windows were asked to close
  std::vector<uint32_t> forced;         // those handed to taskkill at the end of the grace period
  std::vector<uint32_t> still_running;  // those left running: not forced, or not gone once forced

  // Whether the step found Vorlen running and ended it (asked or forced).
  bool closed_vorlen() const { return !running.empty() && still_running.empty(); }
  bool operator==(const ClosingFindings&) const = default;
};

struct RunReport {
  // The run's result. A failed step's error carries the step and its parts in its details, and
  // what the run left changed (the transaction's record) in details()->changed.
  Result<> result;
  // Empty when the run ended before its closing step (a bad layout, a path too long).
  ClosingFindings closing;
  // What the deferred removal deletes once the program has ended, in order.
  std::vector<std::wstring> pending_removals;

  // A run that has nothing to report but its result (a job of a test, a refused run).
  RunReport(Result<> result = {}) : result(std::move(result)) {}
  RunReport(SetupError error) : result(std::move(error)) {}
};

}  // namespace setup
