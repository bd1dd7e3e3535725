// The standard library's throw helpers, defined here so that every container, string or thread
// fault throws one small exception of ours. libstdc++'s own helpers throw logic_error and its
// kin, which keep both string ABIs and <stdexcept> in the program (about 55 KB). The faults stay
// exceptions: the run's catch sites turn them into "task N ended abnormally: <text>".
#include <bits/functexcept.h>  // the helpers' declarations, noreturn
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <exception>

#include "core/throw_helpers.h"

namespace setup {
namespace {

// The fault's text: a static message, or a short one formatted into the object itself.
class LibraryFault final : public std::exception {
 public:
  explicit LibraryFault(const char* text) : text_(text) {}
  LibraryFault(const char* format, va_list args) : text_(buffer_) { format_into(format, args); }
  LibraryFault(const LibraryFault& other) noexcept : std::exception(other) { copy_from(other); }
  LibraryFault& operator=(const LibraryFault&) = delete;

  const char* what() const noexcept override { return text_; }

 private:
  void copy_from(const LibraryFault& other) {
    if (other.text_ != other.buffer_) {
      text_ = other.text_;
      return;
    }
    for (size_t i = 0; i < sizeof buffer_; ++i) buffer_[i] = other.buffer_[i];
    text_ = buffer_;
  }

  void put(size_t& at, char c) {
    if (at + 1 < sizeof buffer_) buffer_[at++] = c;
  }

  // The forms libstdc++ passes to __throw_out_of_range_fmt: %s, %zu, %lu, %u, %%.
  void format_into(const char* format, va_list args) {
    size_t at = 0;
    for (const char* p = format; *p; ++p) {
      if (*p != '%') {
        put(at, *p);
        continue;
      }
      ++p;
      if (*p == '\0') break;
      if (*p == 's') {
        for (const char* s = va_arg(args, const char*); s && *s; ++s) put(at, *s);
        continue;
      }
      if (*p == '%') {
        put(at, '%');
        continue;
      }
      size_t value = 0;
      if ((*p == 'z' || *p == 'l') && p[1] != '\0') {
        ++p;
        value = va_arg(args, size_t);
      } else {
        value = va_arg(args, unsigned);
      }
      char digits[24];
      size_t count = 0;
      do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (count > 0) put(at, digits[--count]);
    }
    buffer_[at] = '\0';
  }

  const char* text_;
  char buffer_[128] = {};
};

}  // namespace
}  // namespace setup

namespace std {

using setup::LibraryFault;

void __throw_bad_exception() { throw LibraryFault("bad exception"); }
void __throw_bad_alloc() { throw LibraryFault("bad allocation"); }
void __throw_bad_array_new_length() { throw LibraryFault("bad array new length"); }
void __throw_bad_cast() { throw LibraryFault("bad cast"); }
void __throw_bad_typeid() { throw LibraryFault("bad typeid"); }
void __throw_bad_function_call() { throw LibraryFault("bad function call"); }
void __throw_logic_error(const char* text) { throw LibraryFault(text); }
void __throw_domain_error(const char* text) { throw LibraryFault(text); }
void __throw_invalid_argument(const char* text) { throw LibraryFault(text); }
void __throw_length_error(const char* text) { throw LibraryFault(text); }
void __throw_out_of_range(const char* text) { throw LibraryFault(text); }
void __throw_runtime_error(const char* text) { throw LibraryFault(text); }
void __throw_range_error(const char* text) { throw LibraryFault(text); }
void __throw_overflow_error(const char* text) { throw LibraryFault(text); }
void __throw_underflow_error(const char* text) { throw LibraryFault(text); }

void __throw_out_of_range_fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LibraryFault fault(format, args);
  va_end(args);
  throw fault;
}

// Weak: a program that also takes libstdc++'s system_error for its own sake (the tests, through
// iostreams) links with the library's helper, which throws the same text. The program takes this
// one, which keeps that class, both string ABIs and the random device out of it (40 KB).
__attribute__((weak)) void __throw_system_error(int code) { setup::throw_system_fault(code); }

}  // namespace std

namespace setup {

void throw_system_fault(int code) { std::__throw_out_of_range_fmt("%s", std::strerror(code)); }

}  // namespace setup
