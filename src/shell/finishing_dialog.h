// The small native window shown while a run finishes without the page: a step line and a bar.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/progress.h"
#include "win/sync.h"
#include "win/thread.h"

namespace setup {

// The position of the window's bar for a run's percentage: whole steps from 0 to 100, a value
// out of range (or not a number) held at the nearer end.
int finishing_bar_position(double percent);

// What the window shows: the bar at `percent`, or, while the run waits for something of no
// known length, a bar that moves without a value; and the step's line under the title.
struct FinishingView {
  double percent = 0;
  bool waiting = false;
  std::wstring step;
};

// The bar of a run's progress: moving without a value while the closing step waits for Vorlen,
// the run's percent otherwise. The step line stays the caller's.
FinishingView finishing_view(const Progress& progress);

// A task dialog, "Vorlen Setup is finishing…" in the user's display language, with a bar that
// follows the run, on a thread of its own so that the caller's loop keeps going. Its one button,
// Close, only hides the window (the run goes on without it); it closes itself once told that the
// run has ended.
class FinishingDialog {
 public:
  // Shows the window with `view`; nothing when its thread cannot be made (the run then finishes
  // without a window). A window shown without a step gets no step line later.
  static std::unique_ptr<FinishingDialog> show(const FinishingView& view);
  // Closes the window and waits until it has gone.
  ~FinishingDialog();
  FinishingDialog(const FinishingDialog&) = delete;
  FinishingDialog& operator=(const FinishingDialog&) = delete;

  // Moves the bar (and changes the step line) to `view`; from any thread.
  void show_view(const FinishingView& view);
  // The run has ended: the window closes within a moment; from any thread.
  void close();

  // What the window's thread and its owner share.
  struct Shared {
    std::atomic<int> position{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    win::Mutex step_mutex;
    std::wstring step;
    bool step_changed = false;
  };

 private:
  FinishingDialog(std::shared_ptr<Shared> shared, win::Thread thread);

  std::shared_ptr<Shared> shared_;
  win::Thread thread_;
};

}  // namespace setup
