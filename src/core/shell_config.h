// What the program configures in its shell: names, version, page policy, window.
#pragma once

#include <string>
#include <string_view>

namespace setup {

inline constexpr std::wstring_view SHELL_PRODUCT_NAME = L"Vorlen Setup";
inline constexpr std::string_view SHELL_PACKAGE_NAME = "vorlen-setup";
inline constexpr std::string_view SHELL_APP_IDENTIFIER = "com.tessane.vorlen.setup";
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
inline constexpr int WINDOW_WIDTH = 560;
inline constexpr int WINDOW_HEIGHT = 440;

// The temporary folder joined with "vorlen-setup-webview-" and this process's id.
std::wstring webview_data_dir();

}  // namespace setup
