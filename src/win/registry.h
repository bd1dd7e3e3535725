// Decoding the data of registry values.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>

namespace setup::win {

// The text of a string value from its stored bytes: REG_SZ, REG_EXPAND_SZ (not expanded) and
// REG_MULTI_SZ (its strings joined by line feeds). A stray last byte of an odd length is no
// character and the terminating NULs are dropped. Nothing for every other type.
std::optional<std::wstring> registry_string(DWORD type, std::span<const BYTE> data);

}  // namespace setup::win
