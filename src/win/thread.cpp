// Threads over CreateThread: the body travels to the new thread on the heap.
#include "win/thread.h"

#include <memory>

namespace setup::win {
namespace {

DWORD WINAPI run_body(void* parameter) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

std::expected<Thread, DWORD> Thread::start(std::function<void()> body) {
  auto* parameter = new std::function<void()>(std::move(body));
  unique_handle handle(::CreateThread(nullptr, 0, run_body, parameter, 0, nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    delete parameter;
    return std::unexpected(error);
  }
  return Thread(std::move(handle));
}

void Thread::join() {
  if (!handle_) return;
  ::WaitForSingleObject(handle_.get(), INFINITE);
  handle_.reset();
}

bool Thread::join_for(DWORD milliseconds) {
  if (!handle_) return true;
  if (::WaitForSingleObject(handle_.get(), milliseconds) != WAIT_OBJECT_0) return false;
  handle_.reset();
  return true;
}

}  // namespace setup::win
