// The uninstall entry: its values, the size rule and reading the installed version back.
#include "install/registration.h"

#include <windows.h>

#include <limits>

#include "core/paths.h"
#include "install/layout.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace setup {
namespace {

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

// The program is quoted because the install folder may contain spaces, which would otherwise split
// the command. The quiet variant appends " --silent" to this text.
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

// Rounds down to whole KiB, so 1,536 bytes give 1 and anything below 1,024 gives 0. Sizes beyond
// 32 bits stop at the maximum, since a plain cast would wrap to a small number.
uint32_t estimated_size_kib(uint64_t size_bytes) {
  uint64_t kib = size_bytes / 1024;
  if (kib > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(kib);
}

Result<> register_uninstall_entry(std::wstring_view install_dir, std::wstring_view version,
                                  uint64_t size_bytes) {
  auto key = win::create_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);
  if (!key) return SetupError::io(static_cast<uint32_t>(key.error()));
  const std::wstring install_date =
      kept_install_date(stored_install_date(key->get()), today_text());
  const std::wstring uninstall_command = uninstall_string(install_dir);
  // Written in this order, the first failure ending the writing; paths go in their display form.
  LSTATUS status = ERROR_SUCCESS;
  auto text = [&](const wchar_t* name, std::wstring_view value) {
    if (status == ERROR_SUCCESS) status = win::set_text(key->get(), name, win::display_form(value));
  };
  auto number = [&](const wchar_t* name, DWORD value) {
    if (status == ERROR_SUCCESS) status = win::set_number(key->get(), name, value);
  };
  text(L"DisplayName", PRODUCT_NAME);
  text(L"DisplayVersion", version);
  text(L"Publisher", PUBLISHER_NAME);
  text(L"DisplayIcon", win::quoted_program(join_path(install_dir, MAIN_BINARY_NAME)));
  text(L"InstallLocation", install_dir);
  text(L"UninstallString", uninstall_command);
  text(L"MainBinaryName", MAIN_BINARY_NAME);
  number(L"NoModify", 1);
  number(L"NoRepair", 1);
  number(L"EstimatedSize", estimated_size_kib(size_bytes));
  // Windows and package managers run this one to remove Vorlen with no one at the screen.
  text(L"QuietUninstallString", uninstall_command + L" --silent");
  text(L"InstallDate", install_date);
  // The product table's texts, as the manifests give them.
  text(L"URLInfoAbout", PRODUCT_URL);
  text(L"HelpLink", SUPPORT_URL);
  text(L"Comments", PRODUCT_DESCRIPTION);
  if (status != ERROR_SUCCESS) return SetupError::io(static_cast<uint32_t>(status));
  return {};
}

// A missing key, a missing value and one that is not readable as text all give nothing, so the
// caller cannot tell them apart.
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
