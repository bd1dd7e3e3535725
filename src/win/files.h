// Reading a whole file; replacing our own files in one step.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup::win {

// The file's bytes, or nothing when it cannot be opened or read or holds more than `max_bytes`.
std::optional<std::string> try_read_file(std::wstring_view path, uint64_t max_bytes);

// Clears the read-only attribute of a file of ours when it is set, so that it can be replaced
// or deleted; a missing file is fine.
void clear_read_only(std::wstring_view path) noexcept;

// Puts a copy of `source` in place of `target` so that `target` is always either the old file
// or the whole new one: a copy beside it (`target` + ".new"), flushed, then moved over it.
// Neither the copy nor the target keep a read-only attribute. On success `size` is the copy's
// size; returns ERROR_SUCCESS or the Win32 error, and then `target` is unchanged and no copy
// is left beside it.
[[nodiscard]] DWORD replace_with_copy(std::wstring_view source, std::wstring_view target,
                                      uint64_t& size) noexcept;

}  // namespace setup::win
