// The host's main-thread work queue.
#include "shell/main_thread_queue.h"

#include <exception>
#include <string>

namespace setup {
namespace {

// Passes work from other threads to the owner thread and blocks each caller until its reply is set
// or the queue stops. call() queues a pointer to an item on its own stack, run_one() runs the
// oldest, and mutex_ guards both the queue and the items' state. open() must come before the first
// wake().
CommandReply answer_of(const std::function<CommandReply()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return CommandReply::error(std::string("internal fault: ") + e.what());
  } catch (...) {
    return CommandReply::error("internal fault");
  }
}

}  // namespace

Result<> MainThreadQueue::open() {
  wake_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake_) return SetupError::io(::GetLastError());
  return {};
}

void MainThreadQueue::own_on_this_thread() { owner_ = ::GetCurrentThreadId(); }

bool MainThreadQueue::on_owner_thread() const { return ::GetCurrentThreadId() == owner_; }

void MainThreadQueue::wake() { ::SetEvent(wake_.get()); }

std::optional<CommandReply> MainThreadQueue::call(std::function<CommandReply()> work) {
  // Queued work would leave the owner waiting for itself.
  if (on_owner_thread()) return answer_of(work);
  Item item{std::move(work), std::nullopt};
  std::unique_lock lock(mutex_);
  if (stopped_) return std::nullopt;
  items_.push_back(&item);
  wake();
  // Once running, an item must be answered even after stop(), because run_one() still writes to
  // it.
  answered_.wait(lock, [&] { return item.reply.has_value() || (stopped_ && !item.running); });
  return std::move(item.reply);
}

bool MainThreadQueue::run_one() {
  Item* item = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty() || stopped_) return false;
    item = items_.front();
    items_.erase(items_.begin());
    item->running = true;
  }
  CommandReply reply = answer_of(item->work);
  std::lock_guard lock(mutex_);
  item->reply = std::move(reply);
  answered_.notify_all();
  return true;
}

void MainThreadQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  items_.clear();
  answered_.notify_all();
}

}  // namespace setup
