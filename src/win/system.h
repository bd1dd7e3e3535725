// Small system queries that several modules need: own path, folders, environment.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "win/unique.h"

namespace setup::win {

// Full path of the running executable, or nothing when the system cannot give it.
std::optional<std::wstring> try_module_path();

// The user's temporary folder as the system reports it (GetTempPath2W where the system
// offers it, else GetTempPathW), with its trailing backslash; empty when both fail.
std::wstring temp_dir();

// The Windows system folder (System32), without a trailing backslash.
std::wstring system_dir();

// An environment variable's value (an empty value counts as set), or nothing when unset.
std::optional<std::wstring> try_environment_variable(std::wstring_view name);

// The full path of `path` as the system resolves it against the current folder, or nothing
// when it cannot.
std::optional<std::wstring> try_full_path(std::wstring_view path);

// The string form ("S-1-5-21-...") of the account that this process runs as, from its token;
// nothing when the system cannot give it.
std::optional<std::wstring> try_process_user_sid();

// Loads a DLL from the system folder only (never from the program's own folder); the owner is
// empty when it cannot be loaded, and GetLastError() then tells why.
unique_hmodule load_system_library(const wchar_t* name);

}  // namespace setup::win
