// COM for a thread: joined for the time of the work that needs it and left on every path.
#pragma once

#include <objbase.h>

namespace setup::win {

// Joins the calling thread to a single-threaded apartment for the owner's lifetime (within the
// thread's own apartment when it already has one).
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
