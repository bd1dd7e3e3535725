// The host's main-thread work queue: work runs in order on the owning thread, each caller gets
// its own answer, and callers are let go once the queue stops.
#include "shell/main_thread_queue.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace setup {
namespace {

// Tests a queue that carries work from other threads to one owning thread and hands each caller a
// reply, or an empty optional once the queue has stopped. The fixture makes the test's own thread
// the owner, so queued work stays put until the test body calls run_one(). A test queues work from
// caller threads, drains or stops the queue, then joins those threads before it reads their
// answers. The join matters because the callers write the answers from their own threads.
class MainThreadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(queue_.open().has_value());
    queue_.own_on_this_thread();
    owner_ = ::GetCurrentThreadId();
  }

  // Starts a caller thread that hands `work` to the queue, and returns once the work is queued
  // (the queue has signalled its event).
  void call_from_another_thread(std::function<CommandReply()> work,
                                std::optional<CommandReply>& answer) {
    // `answer` is held by reference and assigned only when call() returns, so it must outlive the
    // caller thread.
    callers_.emplace_back([this, work = std::move(work), &answer] { answer = queue_.call(work); });
    ASSERT_EQ(::WaitForSingleObject(queue_.wake_event(), 10000), WAIT_OBJECT_0);
  }

  void join_callers() {
    for (std::thread& caller : callers_) caller.join();
    // Clearing lets TearDown join again after a test has done so; joining a std::thread twice
    // throws.
    callers_.clear();
  }

  void TearDown() override {
    // Stop comes first: a caller still blocked in call() after a failed assertion would otherwise
    // make the join hang.
    queue_.stop();
    join_callers();
  }

  MainThreadQueue queue_;
  DWORD owner_ = 0;
  std::vector<std::thread> callers_;
};

TEST_F(MainThreadQueueTest, RunsWorkInOrderOnTheOwnerAndAnswersEachCaller) {
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::optional<CommandReply> answers[3];
  for (int i = 0; i < 3; ++i) {
    call_from_another_thread(
        [&, i] {
          // No lock is needed, as the work runs inside run_one() on the test's thread.
          order.push_back(i);
          threads.push_back(::GetCurrentThreadId());
          return CommandReply::ok(std::to_string(i * 10));
        },
        answers[i]);
  }
  EXPECT_TRUE(order.empty()) << "work ran before the owner took it";
  while (queue_.run_one()) {
  }
  join_callers();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(threads, (std::vector<DWORD>(3, owner_)));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i].has_value());
    EXPECT_EQ(answers[i]->status, 200);
    EXPECT_EQ(answers[i]->json, std::to_string(i * 10));
  }
  EXPECT_FALSE(queue_.run_one());
}

TEST_F(MainThreadQueueTest, TheOwnerRunsItsOwnCallAtOnce) {
  DWORD ran_on = 0;
  // Queueing this would deadlock, with the owner waiting for work that only it can run.
  std::optional<CommandReply> answer = queue_.call([&] {
    ran_on = ::GetCurrentThreadId();
    return CommandReply::ok("1");
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->json, "1");
  EXPECT_EQ(ran_on, owner_);
  EXPECT_TRUE(queue_.on_owner_thread());
  EXPECT_FALSE(queue_.run_one()) << "the owner's own call was queued";
}

TEST_F(MainThreadQueueTest, AFaultInTheWorkIsTheCallersErrorNotTheOwnersEnd) {
  std::optional<CommandReply> answer;
  call_from_another_thread([]() -> CommandReply { throw std::runtime_error("broken"); }, answer);
  EXPECT_TRUE(queue_.run_one());
  join_callers();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->json, "\"internal fault: broken\"");
}

TEST_F(MainThreadQueueTest, StoppingLetsWaitingCallersGoAndRunsNothingMore) {
  std::atomic<bool> ran{false};
  // Both start with a value, so an empty result proves that call() returned nothing.
  std::optional<CommandReply> waiting = CommandReply::ok("unset"), late = CommandReply::ok("unset");
  call_from_another_thread(
      [&] {
        ran = true;
        return CommandReply::ok("1");
      },
      waiting);
  queue_.stop();
  join_callers();
  EXPECT_FALSE(waiting.has_value());
  // A separate thread is needed because the owner's own call would bypass the queue.
  std::thread([&] { late = queue_.call([] { return CommandReply::ok("2"); }); }).join();
  EXPECT_FALSE(late.has_value());
  EXPECT_FALSE(queue_.run_one());
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadQueueTest, WorkThatHasStartedStillAnswersItsCallerAfterAStop) {
  std::optional<CommandReply> answer;
  call_from_another_thread(
      [&] {
        // The stop arrives while the work is running, unlike the previous test, where it was still
        // queued.
        queue_.stop();
        return CommandReply::ok("done");
      },
      answer);
  EXPECT_TRUE(queue_.run_one());
  join_callers();
  ASSERT_TRUE(answer.has_value()) << "the caller left before its running work answered";
  EXPECT_EQ(answer->json, "done");
}

}  // namespace
}  // namespace setup
