// GetUserPreferredUILanguages and its double-NUL-terminated list.
#include "win/ui_languages.h"

#include <windows.h>

namespace setup::win {

std::vector<std::wstring> preferred_ui_languages() {
  ULONG count = 0;
  ULONG length = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0) {
    return {};
  }
  std::wstring buffer(length, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) return {};
  std::vector<std::wstring> tags;
  for (size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
    size_t end = buffer.find(L'\0', at);
    if (end == std::wstring::npos) end = buffer.size();
    tags.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  return tags;
}

}  // namespace setup::win
