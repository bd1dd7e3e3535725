// The small native window shown while a run finishes after the page's window has closed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "win/sync.h"
#include "win/text.h"
#include "win/thread.h"

namespace setup {

// The position of the window's bar for a run's percentage: whole steps from 0 to 100, a value
// out of range (or not a number) held at the nearer end.
int finishing_bar_position(double percent);

// A task dialog, "Vorlen Setup is finishing…" in the user's display language, with a bar that
// follows the run, on a thread of its own so that the caller's loop keeps going. The user cannot
// close it: it closes itself once told that the run has ended.
class FinishingDialog {
 public:
  // Shows the window with the bar at `percent`; nothing when its thread cannot be made (the run
  // then finishes without a window, as before).
  static std::unique_ptr<FinishingDialog> show(double percent);
  // Closes the window and waits until it has gone.
  ~FinishingDialog();
  FinishingDialog(const FinishingDialog&) = delete;
  FinishingDialog& operator=(const FinishingDialog&) = delete;

  // Moves the bar to `percent`; from any thread.
  void set_progress(double percent);
  // Shows `step` (a run's step, UTF-8) as the window's line in place of its finishing text, for
  // a run that has no page at all; from any thread.
  void set_step(std::string_view step) {
    {
      std::lock_guard lock(shared_->step_mutex);
      shared_->step = win::to_wide(step);
    }
    shared_->step_changed = true;
  }
  // The run has ended: the window closes within a moment; from any thread.
  void close();

  // What the window's thread and its owner share.
  struct Shared {
    std::atomic<int> position{0};
    std::atomic<bool> ended{false};
    win::Mutex step_mutex;
    std::wstring step;  // under step_mutex
    std::atomic<bool> step_changed{false};
    std::wstring shown_step;  // the window's thread's copy, which the window shows
  };

 private:
  FinishingDialog(std::shared_ptr<Shared> shared, win::Thread thread);

  std::shared_ptr<Shared> shared_;
  win::Thread thread_;
};

}  // namespace setup
