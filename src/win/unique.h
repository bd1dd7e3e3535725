// One RAII owner for every Win32 and COM resource kind, with a close policy per kind.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <utility>

namespace setup::win {

// Owns a value of type T and calls Close on it unless it equals one of the invalid values.
template <class T, class Traits>
class unique_any {
 public:
  unique_any() noexcept = default;
  explicit unique_any(T value) noexcept : value_(value) {}
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& other) noexcept : value_(other.release()) {}
  unique_any& operator=(unique_any&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_any() { reset(); }

  T get() const noexcept { return value_; }
  bool valid() const noexcept { return Traits::valid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // Frees the current value and returns the address for an out-parameter.
  T* put() noexcept {
    reset();
    return &value_;
  }
  T release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(T value = Traits::invalid()) noexcept {
    T old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::close(old);
  }

 private:
  T value_ = Traits::invalid();
};

struct HandleTraits {
  // Both sentinels mean "no handle", so one wrapper serves every kernel handle.
  static HANDLE invalid() noexcept { return nullptr; }
  static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

struct FindTraits {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::FindClose(h); }
};

// The policy of a kind whose empty value is null; `Close` frees any other value.
template <class T, auto Close>
struct NullIsEmpty {
  static T invalid() noexcept { return nullptr; }
  static bool valid(T value) noexcept { return value != nullptr; }
  static void close(T value) noexcept { Close(value); }
};

using unique_handle = unique_any<HANDLE, HandleTraits>;
using unique_hfind = unique_any<HANDLE, FindTraits>;
using unique_hkey = unique_any<HKEY, NullIsEmpty<HKEY, ::RegCloseKey>>;
using unique_cotaskmem_string = unique_any<PWSTR, NullIsEmpty<PWSTR, ::CoTaskMemFree>>;
using unique_bstr = unique_any<BSTR, NullIsEmpty<BSTR, ::SysFreeString>>;
using unique_hmodule = unique_any<HMODULE, NullIsEmpty<HMODULE, ::FreeLibrary>>;
// Memory that the system allocated with LocalAlloc for the caller (CommandLineToArgvW,
// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <class P>
using unique_hlocal_ptr = unique_any<P, NullIsEmpty<P, ::LocalFree>>;
using unique_environment_strings =
    unique_any<wchar_t*, NullIsEmpty<wchar_t*, ::FreeEnvironmentStringsW>>;

// Owns both handles of a started process.
struct unique_process_information {
  unique_handle process;
  unique_handle thread;
  DWORD process_id = 0;
};

// Owns one reference to a COM interface.
template <class I>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~com_ptr() { reset(); }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  I** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void reset() noexcept {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  I* p_ = nullptr;
};

// Owns a PROPVARIANT and clears it on every path.
class unique_propvariant {
 public:
  unique_propvariant() noexcept { ::PropVariantInit(&value_); }
  unique_propvariant(const unique_propvariant&) = delete;
  unique_propvariant& operator=(const unique_propvariant&) = delete;
  ~unique_propvariant() { ::PropVariantClear(&value_); }
  PROPVARIANT* get() noexcept { return &value_; }

 private:
  PROPVARIANT value_;
};

}  // namespace setup::win
