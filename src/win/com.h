// COM for a thread: initialised once by the thread's owner, never by utility functions.
#pragma once

#include <objbase.h>

namespace setup::win {

// Joins the calling thread to a single-threaded apartment for the owner's lifetime.
class ScopedComApartment {
 public:
  ScopedComApartment() noexcept
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ScopedComApartment() {
    // S_FALSE (already initialised on this thread) must be balanced too.
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ScopedComApartment(const ScopedComApartment&) = delete;
  ScopedComApartment& operator=(const ScopedComApartment&) = delete;
  HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

}  // namespace setup::win
