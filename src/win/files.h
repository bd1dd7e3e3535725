// Reading a whole file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup::win {

// The file's bytes, or nothing when it cannot be opened or read or holds more than `max_bytes`.
std::optional<std::string> try_read_file(std::wstring_view path, uint64_t max_bytes);

}  // namespace setup::win
