// The run lock: one run at a time in this process and across processes of the session.
#include "core/run_lock.h"

#include <windows.h>

#include <optional>
#include <thread>

#include "support/test_support.h"

namespace setup {
namespace {

using testing::helper_path;
using testing::start_process;

void expect_busy(const Result<RunLock>& lock) {
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind(), SetupError::Kind::Busy);
  EXPECT_EQ(lock.error().text(),
            "Another Vorlen Setup is already installing or removing Vorlen. Wait for it to "
            "finish, then try again.");
}

// Another process that holds the run lock from construction until release() or destruction.
class OtherProcessHolder {
 public:
  explicit OtherProcessHolder(long milliseconds = -1) {
    std::wstring event_name = L"Local\\vorlen-test-run-lock-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64());
    win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    process_ = start_process(helper_path(L"run_lock_holder"),
                             event_name + L" " + std::to_wstring(milliseconds));
    HANDLE waits[] = {ready.get(), process_.get()};
    holding_ = process_ && ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~OtherProcessHolder() { kill(); }
  bool holding() const { return holding_; }
  // Ends the holder without letting it release the lock.
  void kill() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 9);
    ::WaitForSingleObject(process_.get(), 30000);
    process_.reset();
  }
  // Waits for a holder that lets go by itself; its exit code.
  DWORD wait() {
    ::WaitForSingleObject(process_.get(), 30000);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    process_.reset();
    return code;
  }

 private:
  win::unique_handle process_;
  bool holding_ = false;
};

TEST(RunLock, ASecondRunInThisProcessIsRefusedUntilTheFirstEnds) {
  std::optional<Result<RunLock>> first(acquire_run_lock());
  ASSERT_TRUE(first->has_value()) << first->error().text();
  // The same thread again: a mutex alone would let its owner in twice.
  expect_busy(acquire_run_lock());
  std::optional<Result<RunLock>> from_other_thread;
  std::thread([&] { from_other_thread.emplace(acquire_run_lock()); }).join();
  expect_busy(*from_other_thread);

  first.reset();
  Result<RunLock> again = acquire_run_lock();
  EXPECT_TRUE(again.has_value());
}

TEST(RunLock, AMovedLockStaysHeldUntilItsLastOwnerEnds) {
  Result<RunLock> first = acquire_run_lock();
  ASSERT_TRUE(first.has_value());
  std::optional<RunLock> moved(std::move(*first));
  expect_busy(acquire_run_lock());
  moved.reset();
  EXPECT_TRUE(acquire_run_lock().has_value());
}

TEST(RunLock, AnotherProcessHoldingItRefusesThisOne) {
  OtherProcessHolder other(1500);
  ASSERT_TRUE(other.holding());
  expect_busy(acquire_run_lock());
  // The holder lets go and ends normally; then the lock is free.
  EXPECT_EQ(other.wait(), 0u);
  EXPECT_TRUE(acquire_run_lock().has_value());
}

TEST(RunLock, ThisProcessHoldingItRefusesAnotherProcess) {
  Result<RunLock> mine = acquire_run_lock();
  ASSERT_TRUE(mine.has_value());
  OtherProcessHolder other(0);
  EXPECT_FALSE(other.holding());
  EXPECT_EQ(other.wait(), 3u);
}

TEST(RunLock, ALockLeftByAProcessThatDiedIsTaken) {
  OtherProcessHolder other;
  ASSERT_TRUE(other.holding());
  other.kill();
  Result<RunLock> lock = acquire_run_lock();
  EXPECT_TRUE(lock.has_value()) << lock.error().text();
}

}  // namespace
}  // namespace setup
