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
  // Waits at most `milliseconds` for the thread to end; true once it has (its handle is then
  // released) or when there is none. 0 only looks.
  bool join_for(DWORD milliseconds);
  // Lets the body run on with no owner.
  void detach() { handle_.reset(); }

 private:
  explicit Thread(unique_handle handle) : handle_(std::move(handle)) {}
  unique_handle handle_;
};

}  // namespace setup::win
