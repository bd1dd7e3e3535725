// Registry string data as stored: any length, terminated or not.
#include "win/registry.h"

#include <algorithm>
#include <cstring>

namespace setup::win {

std::optional<std::wstring> registry_string(DWORD type, std::span<const BYTE> data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type == REG_MULTI_SZ) std::replace(text.begin(), text.end(), L'\0', L'\n');
  return text;
}

}  // namespace setup::win
