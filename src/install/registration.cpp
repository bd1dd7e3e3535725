// The uninstall entry: its values, the size rule and reading the installed version back.
#include "install/registration.h"

#include <windows.h>

#include <limits>
#include <vector>

#include "core/paths.h"
#include "install/layout.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace setup {
namespace {

struct EntryValue {
  const wchar_t* name;
  win::RegistryValue data;
};

std::vector<EntryValue> entry_values(std::wstring_view install_dir, std::wstring_view version,
                                     uint64_t size_bytes, std::wstring_view install_date) {
  std::wstring program = join_path(install_dir, MAIN_BINARY_NAME);
  std::wstring uninstall_command = uninstall_string(install_dir);
  // Paths go in their display form.
  auto text = [](std::wstring_view value) { return win::display_form(value); };
  return {
      {L"DisplayName", text(PRODUCT_NAME)},
      {L"DisplayVersion", text(version)},
      {L"Publisher", text(PUBLISHER_NAME)},
      {L"DisplayIcon", text(win::quoted_program(program))},
      {L"InstallLocation", text(install_dir)},
      {L"UninstallString", text(uninstall_command)},
      {L"MainBinaryName", text(MAIN_BINARY_NAME)},
      {L"NoModify", DWORD{1}},
      {L"NoRepair", DWORD{1}},
      {L"EstimatedSize", DWORD{estimated_size_kib(size_bytes)}},
      // Windows and package managers run this one to remove Vorlen with no one at the screen.
      {L"QuietUninstallString", text(uninstall_command + L" --silent")},
      {L"InstallDate", text(install_date)},
      // The product table's texts, as the manifests give them.
      {L"URLInfoAbout", text(PRODUCT_URL)},
      {L"HelpLink", text(SUPPORT_URL)},
      {L"Comments", text(PRODUCT_DESCRIPTION)},
  };
}

std::wstring today_text() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return install_date_text(now.wYear, now.wMonth, now.wDay);
}

std::optional<std::wstring> stored_install_date(HKEY key) {
  std::optional<win::StoredValue> stored = win::try_read_value(key, L"InstallDate");
  if (!stored || stored->type != REG_SZ) return std::nullopt;
  return win::registry_string(stored->type, stored->data);
}

}  // namespace

std::wstring uninstall_string(std::wstring_view install_dir) {
  return win::quoted_program(join_path(install_dir, UNINSTALLER_FILE_NAME)) + L" --uninstall";
}

std::wstring install_date_text(unsigned year, unsigned month, unsigned day) {
  std::wstring text(8, L'0');
  unsigned value = (year % 10000) * 10000 + month * 100 + day;
  for (size_t i = text.size(); i-- > 0; value /= 10)
    text[i] = static_cast<wchar_t>(L'0' + value % 10);
  return text;
}

std::wstring kept_install_date(const std::optional<std::wstring>& stored, std::wstring_view today) {
  if (!stored || stored->size() != 8) return std::wstring(today);
  for (wchar_t c : *stored) {
    if (c < L'0' || c > L'9') return std::wstring(today);
  }
  return *stored;
}

uint32_t estimated_size_kib(uint64_t size_bytes) {
  uint64_t kib = size_bytes / 1024;
  if (kib > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(kib);
}

Result<> register_uninstall_entry(std::wstring_view install_dir, std::wstring_view version,
                                  uint64_t size_bytes) {
  auto key = win::create_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);
  if (!key) return SetupError::io(static_cast<uint32_t>(key.error()));
  std::wstring install_date = kept_install_date(stored_install_date(key->get()), today_text());
  for (const EntryValue& value : entry_values(install_dir, version, size_bytes, install_date)) {
    if (LSTATUS status = win::set_value(key->get(), value.name, value.data);
        status != ERROR_SUCCESS) {
      return SetupError::io(static_cast<uint32_t>(status));
    }
  }
  return {};
}

std::optional<std::wstring> read_installed_version() {
  auto key = win::open_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH, win::KeyAccess::read);
  if (!key) return std::nullopt;
  std::optional<win::StoredValue> stored = win::try_read_value(key->get(), L"DisplayVersion");
  if (!stored) return std::nullopt;
  std::optional<std::wstring> text = win::registry_string(stored->type, stored->data);
  if (!text) return std::nullopt;
  return win::display_form(*text);
}

}  // namespace setup
