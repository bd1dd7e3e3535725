// One install or uninstall at a time per user session, across every setup process.
#pragma once

#include <string_view>

#include "core/setup_error.h"
#include "win/unique.h"

namespace setup {

// The session-wide name of the lock (the session's Local\ namespace, one name for the product).
inline constexpr std::wstring_view RUN_LOCK_NAME = L"Local\\com.tessane.vorlen.setup.run";

// Holds the run lock until destroyed. A mutex belongs to the thread that took it: destroy the
// lock on that thread (a run takes it and drops it on its own thread).
class RunLock {
 public:
  RunLock(RunLock&& other) noexcept = default;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  friend Result<RunLock> acquire_run_lock();
  explicit RunLock(win::unique_handle mutex) : mutex_(std::move(mutex)) {}
  void release() noexcept;

  win::unique_handle mutex_;
};

// Takes the run lock without waiting. Fails with SetupError::busy() when another run holds it,
// in this process or another; a lock left by a run that died counts as free. Other failures are
// I/O errors of creating the mutex. Nothing changes on failure.
Result<RunLock> acquire_run_lock();

}  // namespace setup
