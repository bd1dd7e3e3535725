// Work that other threads hand to the thread that runs the host's loop (the one that owns the
// window), each item answered to the thread that asked.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/command_spec.h"
#include "core/setup_error.h"
#include "win/sync.h"
#include "win/unique.h"

namespace setup {

class MainThreadQueue {
 public:
  // Creates the event that wakes the owner; fails with the system's code.
  Result<> open();
  // The calling thread becomes the owner: from now on it runs the queued work.
  void own_on_this_thread();
  bool on_owner_thread() const;
  // Signalled when work is waiting or wake() was called (an auto-reset event).
  HANDLE wake_event() const { return wake_.get(); }
  void wake();

  // On the owner: runs `work` at once. Elsewhere: queues it, wakes the owner and waits for its
  // answer; nothing when stop() came before the owner started it. A fault that `work` throws
  // is its caller's error, never the owner's end.
  std::optional<CommandReply> call(std::function<CommandReply()> work);
  // On the owner: runs the oldest waiting item and answers its caller; false when none waits.
  bool run_one();
  // Callers whose work has not started, and those that come later, get nothing, and that work
  // never runs; work that is running still answers its caller.
  void stop();

 private:
  // Lives on its caller's stack: the caller waits until the item is answered, or until the
  // queue has stopped while the item was not running.
  struct Item {
    std::function<CommandReply()> work;
    std::optional<CommandReply> reply;
    bool running = false;
  };

  win::unique_handle wake_;
  std::atomic<DWORD> owner_{0};
  win::Mutex mutex_;
  win::ConditionVariable answered_;
  // Oldest first; only a few callers wait at a time.
  std::vector<Item*> items_;
  bool stopped_ = false;
};

}  // namespace setup
