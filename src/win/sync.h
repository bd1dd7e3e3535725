// A mutex and a condition variable of the system's own (slim reader/writer lock), for
// std::lock_guard and std::unique_lock: the C++ library's ones carry winpthread and the
// library's exception texts into the program.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>

namespace setup::win {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept { ::AcquireSRWLockExclusive(&lock_); }
  bool try_lock() noexcept { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() noexcept { ::ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() noexcept { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() noexcept { ::WakeConditionVariable(&condition_); }
  void notify_all() noexcept { ::WakeAllConditionVariable(&condition_); }

  // Waits, with `lock` held around each look, until `ready()` is true.
  template <class Ready>
  void wait(std::unique_lock<Mutex>& lock, Ready ready) {
    while (!ready()) sleep(lock, INFINITE);
  }

  // As wait, for at most `timeout`; returns `ready()` at the end.
  template <class Rep, class Period, class Ready>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout,
                Ready ready) {
    const ULONGLONG limit = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    const ULONGLONG started = ::GetTickCount64();
    while (!ready()) {
      const ULONGLONG waited = ::GetTickCount64() - started;
      if (waited >= limit) return ready();
      sleep(lock, static_cast<DWORD>(limit - waited));
    }
    return true;
  }

 private:
  void sleep(std::unique_lock<Mutex>& lock, DWORD milliseconds) noexcept {
    ::SleepConditionVariableSRW(&condition_, lock.mutex()->native(), milliseconds, 0);
  }

  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace setup::win
