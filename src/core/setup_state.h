// The one state record that the shell keeps for the commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_mode.h"
#include "win/sync.h"

namespace setup {

// What the switches of a run with no page add to the options of its command: whether a Vorlen
// that stays running may be forced, and the uninstaller in the install folder that waits for a
// relocated copy.
struct RunSwitches {
  bool force_close = true;
  std::optional<std::wstring> waiting_uninstaller = std::nullopt;
};

// Created once at start-up; mode and flags never change, the run switches are set before the
// first run, `pending_removals` only grows.
class SetupState {
 public:
  SetupState(SetupMode mode, LaunchFlags flags)
      : mode(mode), uninstall(flags.uninstall), update(flags.update), relocated(flags.relocated) {}

  const SetupMode mode;
  const bool uninstall;
  const bool update;
  const bool relocated;

  const RunSwitches& run_switches() const { return run_switches_; }
  void set_run_switches(RunSwitches switches) { run_switches_ = std::move(switches); }

  // Appends paths to be removed after the program has ended, in order, under the lock.
  void append_pending_removals(std::span<const std::wstring> paths) {
    std::lock_guard lock(pending_removals_mutex_);
    for (const std::wstring& path : paths) pending_removals_.push_back(path);
  }

  // Records how the last run ended (on the run's thread).
  void record_run_end(bool succeeded) {
    std::lock_guard lock(pending_removals_mutex_);
    last_run_succeeded_ = succeeded;
  }

  // Whether the last run succeeded; nothing before the first run has ended.
  std::optional<bool> last_run_succeeded() const {
    std::lock_guard lock(pending_removals_mutex_);
    return last_run_succeeded_;
  }

  // A copy of the paths to be removed, taken under the lock.
  std::vector<std::wstring> pending_removals() const {
    std::lock_guard lock(pending_removals_mutex_);
    return pending_removals_;
  }

 private:
  RunSwitches run_switches_;
  mutable win::Mutex pending_removals_mutex_;  // guards the two members below
  std::vector<std::wstring> pending_removals_;
  std::optional<bool> last_run_succeeded_;
};

}  // namespace setup
