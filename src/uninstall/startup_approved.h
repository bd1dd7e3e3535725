// The user's on/off choices for sign-in start-up entries, kept by Windows beside the Run key.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace setup {

// Where Windows keeps, for each value of the Run key, whether the user turned it off.
inline constexpr std::wstring_view STARTUP_APPROVED_RUN_KEY_PATH =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Deletes the values of these names under STARTUP_APPROVED_RUN_KEY_PATH in HKEY_CURRENT_USER;
// every other value stays. A missing key or value counts as removed. Never fails.
void remove_startup_approvals(std::span<const std::wstring> run_value_names);

}  // namespace setup
