// The entry in the Windows list of installed programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/setup_error.h"

namespace setup {

// The uninstaller in double quotes, then " --uninstall"; the quiet form adds " --silent".
std::wstring uninstall_string(std::wstring_view install_dir);

// Bytes to KiB, rounded down, 0xFFFFFFFF when it does not fit in 32 bits.
uint32_t estimated_size_kib(uint64_t size_bytes);

// "yyyymmdd", as Windows' own entries give InstallDate.
std::wstring install_date_text(unsigned year, unsigned month, unsigned day);

// The entry's InstallDate: the one of the first install (`stored`, when it is eight digits), else
// `today`.
std::wstring kept_install_date(const std::optional<std::wstring>& stored, std::wstring_view today);

// Creates or opens the uninstall entry and writes its ten values in order, then
// QuietUninstallString, InstallDate (kept from the first install) and the product table's
// URLInfoAbout, HelpLink and Comments; the first failing write ends it (earlier values stay). I/O
// errors with the registry's code.
Result<> register_uninstall_entry(std::wstring_view install_dir, std::wstring_view version,
                                  uint64_t size_bytes);

// "DisplayVersion" of the uninstall entry when it is a string type (trailing NULs dropped,
// REG_MULTI_SZ joined by line feeds); nothing when the key or value is missing or another type.
std::optional<std::wstring> read_installed_version();

}  // namespace setup
