// The uninstall entry: its values, the size rule and reading the installed version back.
#include "install/registration.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/paths.h"
#include "install/layout.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

struct Value {
  std::wstring name;
  DWORD type;
  std::wstring text;
  DWORD number;
};

std::vector<Value> entry_values(std::wstring_view install_dir, std::wstring_view version,
                                uint64_t size_bytes) {
  std::wstring program = join_path(install_dir, MAIN_BINARY_NAME);
  std::wstring uninstall_command = uninstall_string(install_dir);
  return {
      {L"DisplayName", REG_SZ, std::wstring(PRODUCT_NAME), 0},
      {L"DisplayVersion", REG_SZ, std::wstring(version), 0},
      {L"Publisher", REG_SZ, std::wstring(PUBLISHER_NAME), 0},
      {L"DisplayIcon", REG_SZ, L"\"" + program + L"\"", 0},
      {L"InstallLocation", REG_SZ, std::wstring(install_dir), 0},
      {L"UninstallString", REG_SZ, uninstall_command, 0},
      {L"MainBinaryName", REG_SZ, std::wstring(MAIN_BINARY_NAME), 0},
      {L"NoModify", REG_DWORD, {}, 1},
      {L"NoRepair", REG_DWORD, {}, 1},
      {L"EstimatedSize", REG_DWORD, {}, estimated_size_kib(size_bytes)},
      // Windows and package managers run this one to remove Vorlen with no one at the screen.
      {L"QuietUninstallString", REG_SZ, uninstall_command + L" --silent", 0},
  };
}

LSTATUS set_value(HKEY key, const Value& value) {
  if (value.type == REG_DWORD) {
    const BYTE data[4] = {static_cast<BYTE>(value.number), static_cast<BYTE>(value.number >> 8),
                          static_cast<BYTE>(value.number >> 16),
                          static_cast<BYTE>(value.number >> 24)};
    return ::RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD, data, sizeof data);
  }
  // Paths go in their display form; REG_SZ data counts its terminating NUL.
  std::wstring text = win::display_form(value.text);
  return ::RegSetValueExW(key, value.name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring uninstall_string(std::wstring_view install_dir) {
  return L"\"" + join_path(install_dir, UNINSTALLER_FILE_NAME) + L"\" --uninstall";
}

uint32_t estimated_size_kib(uint64_t size_bytes) {
  uint64_t kib = size_bytes / 1024;
  if (kib > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(kib);
}

Result<> register_uninstall_entry(std::wstring_view install_dir, std::wstring_view version,
                                  uint64_t size_bytes) {
  std::wstring path(UNINSTALL_KEY_PATH);
  win::unique_hkey key;
  LSTATUS status =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) return SetupError::io(static_cast<uint32_t>(status));
  for (const Value& value : entry_values(install_dir, version, size_bytes)) {
    status = set_value(key.get(), value);
    if (status != ERROR_SUCCESS) return SetupError::io(static_cast<uint32_t>(status));
  }
  return {};
}

std::optional<std::wstring> read_installed_version() {
  std::wstring path(UNINSTALL_KEY_PATH);
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<BYTE> data(256);
  DWORD type = 0;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status =
        ::RegQueryValueExW(key.get(), L"DisplayVersion", nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      data.resize(std::max<size_t>(size, data.size() * 2));
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    break;
  }
  std::optional<std::wstring> text = win::registry_string(type, data);
  if (!text) return std::nullopt;
  return win::display_form(*text);
}

}  // namespace setup
