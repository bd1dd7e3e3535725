// Decoding of the command arguments that cross from the page: the options records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/records.h"

namespace setup {

// A decoded value or the text that says why there is none. (Not std::expected: the decoder is
// also built natively by clang 14 for fuzzing, whose library support for it is incomplete.)
template <class T>
class Decoded {
 public:
  Decoded(T value) : value_(std::move(value)) {}
  static Decoded failure(std::string error) { return Decoded(std::nullopt, std::move(error)); }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  Decoded(std::nullopt_t, std::string error) : error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// Reads the request body as the argument object: empty is {}, otherwise it must be a JSON
// object (a key written twice counts once, with its later value). The error is a text.
Decoded<JsonValue> parse_arguments(std::string_view command, std::string_view body);

// The "options" member of `install`'s arguments ("desktopShortcut", and "allowDowngrade" that may
// be left out); extra members are ignored. The error names the
// argument, the command and the reason ("missing field `desktopShortcut`").
Decoded<InstallOptions> decode_install_options(const JsonValue& arguments);

// The same for `uninstall` ("removeClips", "removeSettings").
Decoded<UninstallOptions> decode_uninstall_options(const JsonValue& arguments);

}  // namespace setup
