// The run lock: a named mutex of the session, and a flag for this process's own runs.
#include "core/run_lock.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace setup {
namespace {

// A mutex is re-entrant for the thread that owns it; the flag refuses a second run of this
// process whichever thread asks.
std::atomic<bool> held_in_this_process{false};

}  // namespace

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = std::move(other.mutex_);
  }
  return *this;
}

RunLock::~RunLock() { release(); }

void RunLock::release() noexcept {
  if (!mutex_) return;
  ::ReleaseMutex(mutex_.get());
  mutex_.reset();
  held_in_this_process = false;
}

Result<RunLock> acquire_run_lock() {
  if (held_in_this_process.exchange(true)) return SetupError::busy();
  std::wstring name(RUN_LOCK_NAME);
  win::unique_handle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) {
    DWORD error = ::GetLastError();
    held_in_this_process = false;
    return SetupError::io(error);
  }
  DWORD waited = ::WaitForSingleObject(mutex.get(), 0);
  // WAIT_ABANDONED: the run that held it ended without letting go; the lock is ours now.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return RunLock(std::move(mutex));
  DWORD error = waited == WAIT_FAILED ? ::GetLastError() : ERROR_SUCCESS;
  held_in_this_process = false;
  if (waited == WAIT_TIMEOUT) return SetupError::busy();
  return SetupError::io(error);
}

}  // namespace setup
