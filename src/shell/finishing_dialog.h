// The small native window shown while a run finishes after the page's window has closed.
#pragma once

#include <atomic>
#include <memory>

#include "core/progress.h"
#include "win/thread.h"

namespace setup {

// The position of the window's bar for a run's percentage: whole steps from 0 to 100, a value
// out of range (or not a number) held at the nearer end.
int finishing_bar_position(double percent);

// Whether the window's bar moves without a value for the run's progress: while the closing step
// waits for Vorlen, whose end has no known time.
bool finishing_bar_waits(const Progress& progress);

// A task dialog, "Vorlen Setup is finishing…" in the user's display language, with a bar that
// follows the run, on a thread of its own so that the caller's loop keeps going. Its one button,
// Close, only hides it (the run goes on); it closes itself once told that the run has ended.
class FinishingDialog {
 public:
  // Shows the window with the bar at `percent`, or moving without a value while `waiting`; nothing
  // when its thread cannot be made (the run then finishes without a window, as before).
  static std::unique_ptr<FinishingDialog> show(double percent, bool waiting = false);
  // Closes the window and waits until it has gone.
  ~FinishingDialog();
  FinishingDialog(const FinishingDialog&) = delete;
  FinishingDialog& operator=(const FinishingDialog&) = delete;

  // Moves the bar to `percent`; from any thread.
  void set_progress(double percent);
  // Makes the bar move without a value while the run waits for something of no known length, or
  // show its percentage again; from any thread.
  void set_waiting(bool waiting);
  // The run has ended: the window closes within a moment; from any thread.
  void close();

  // What the window's thread and its owner share.
  struct Shared {
    std::atomic<int> position{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    bool waiting_shown = false;  // the window's thread's own: what its bar shows
  };

 private:
  FinishingDialog(std::shared_ptr<Shared> shared, win::Thread thread);

  std::shared_ptr<Shared> shared_;
  win::Thread thread_;
};

}  // namespace setup
