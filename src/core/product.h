// The product's names, and the registry keys and folders named after it.
#pragma once

#include <string_view>

#include "product_inputs.h"

namespace setup {

// Fixed names as compile-time wide text. The registry paths begin below a hive and
// START_MENU_PROGRAMS below a base folder, so the code that uses them has to supply the root. The
// product's and publisher's names are spelled out again inside the paths, so a rename must change
// each one.
inline constexpr std::wstring_view PRODUCT_NAME = L"Vorlen";
inline constexpr std::wstring_view PUBLISHER_NAME = L"Tessane";
inline constexpr std::wstring_view APP_IDENTIFIER = L"com.tessane.vorlen";
inline constexpr std::wstring_view MAIN_BINARY_NAME = L"vorlen.exe";
inline constexpr std::wstring_view UNINSTALLER_FILE_NAME = L"uninstall.exe";
inline constexpr std::wstring_view SETTINGS_FILE_NAME = L"settings.json";
inline constexpr std::wstring_view UNINSTALL_KEY_PATH =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlen";
inline constexpr std::wstring_view PRODUCT_KEY_PATH = L"Software\\Tessane\\Vorlen";
inline constexpr std::wstring_view RUN_KEY_PATH =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view START_MENU_PROGRAMS =
    L"Microsoft\\Windows\\Start Menu\\Programs";

// What the uninstall entry and the package manifests tell about the product, from this one table
// (tools/write-winget-manifests.py and cmake/product_inputs.cmake read these lines; an empty text
// is left out of both).
inline constexpr std::wstring_view PRODUCT_DESCRIPTION = L"Instant replay for your games";
inline constexpr std::wstring_view PRODUCT_LICENSE = L"Proprietary";
// The version resource's LegalCopyright.
inline constexpr std::wstring_view PRODUCT_COPYRIGHT = L"Copyright (C) Tessane";
// The addresses are build inputs: VORLEN_PRODUCT_URL and VORLEN_SUPPORT_URL, and the manifests'
// VORLEN_INSTALLER_URL. These placeholders stand in for development builds only; a release build
// (VORLEN_RELEASE=1) refuses them (tools/release-guard).
inline constexpr std::wstring_view PLACEHOLDER_PRODUCT_URL = L"https://www.tessane.com/vorlen";
inline constexpr std::wstring_view PLACEHOLDER_SUPPORT_URL =
    L"https://www.tessane.com/vorlen/support";
// Where a release's setup is published without VORLEN_INSTALLER_URL: this, then
// "<version>/vorlen-setup.exe".
inline constexpr std::wstring_view PLACEHOLDER_RELEASES_URL =
    L"https://www.tessane.com/vorlen/releases/";
inline constexpr std::wstring_view PRODUCT_URL = VORLEN_PRODUCT_URL_TEXT;
inline constexpr std::wstring_view SUPPORT_URL = VORLEN_SUPPORT_URL_TEXT;

}  // namespace setup
