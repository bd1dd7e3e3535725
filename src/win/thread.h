// A thread of the system's own (CreateThread), joined or detached explicitly by its owner.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>

#include "win/unique.h"

namespace setup::win {

class Thread {
 public:
  // Starts `body` on a new thread; the system's error code when the thread cannot be made (the
  // body then never runs). A fault that escapes `body` ends the program, as for std::thread.
  static std::expected<Thread, DWORD> start(std::function<void()> body);

  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  // A thread neither joined nor detached is detached: it runs on, owned by nobody.
  ~Thread() = default;

  // Waits until the body has returned. Not on the thread itself.
  void join();
  // Lets the body run on with no owner.
  void detach() { handle_.reset(); }

 private:
  explicit Thread(unique_handle handle) : handle_(std::move(handle)) {}
  unique_handle handle_;
};

}  // namespace setup::win
