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

// Whether `path` names an existing folder (a link to one included).
bool is_directory(std::wstring_view path) noexcept;

// Whether an entry with these attributes and reparse tag (as a listing gives them:
// WIN32_FIND_DATAW::dwReserved0) is a link: a reparse point that names another object, such as
// a symbolic link or a junction. Such an entry is removed itself and never entered.
bool is_link(DWORD attributes, DWORD reparse_tag) noexcept;

// Clears the read-only attribute of a file of ours when it is set, so that it can be replaced
// or deleted; a missing file is fine.
void clear_read_only(std::wstring_view path) noexcept;
// The same for an entry whose attributes are already known (from a listing); returns whether
// the attribute was set, so that a caller whose removal fails can put it back.
bool clear_read_only(std::wstring_view path, DWORD attributes) noexcept;

// Puts a copy of `source` in place of `target` so that `target` is always either the old file
// or the whole new one: a copy beside it (`target` + ".new"), flushed, then moved over it.
// Neither the copy nor the target keep a read-only attribute. On success `size` is the copy's
// size; returns ERROR_SUCCESS or the Win32 error, and then `target` is unchanged and no copy
// is left beside it.
[[nodiscard]] DWORD replace_with_copy(std::wstring_view source, std::wstring_view target,
                                      uint64_t& size) noexcept;

}  // namespace setup::win
