// Stand-ins that record what they are given: a shell handle for the pipelines and commands, and
// a face for the setup session.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/run_report.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"

namespace setup::testing {

// Keeps progress reports and outcomes in the order they came, from any thread.
class ProgressRecord {
 public:
  void add(const Progress& progress) {
    std::lock_guard lock(mutex_);
    progress_.push_back(progress);
  }
  std::vector<Progress> events() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Progress> progress_;
};

class RecordingShell : public ShellHandle {
 public:
  explicit RecordingShell(SetupState* state = nullptr) : state_(state) {}

  void report_progress(const Progress& progress) override { record_.add(progress); }
  std::string version() const override { return std::string(APP_VERSION); }
  SetupState* state() override { return state_; }
  void exit(int code) override { exit_codes_.push_back(code); }

  std::vector<Progress> events() const { return record_.events(); }
  const std::vector<int>& exit_codes() const { return exit_codes_; }

 private:
  SetupState* state_;
  ProgressRecord record_;
  std::vector<int> exit_codes_;
};

// A pipeline's report as the session takes it: what it leaves for the deferred removal goes to
// the shell's state (when it has one); the result.
inline Result<> kept_by_session(ShellHandle& app, RunReport report) {
  if (SetupState* state = app.state()) state->append_pending_removals(report.pending_removals);
  return std::move(report.result);
}

}  // namespace setup::testing
