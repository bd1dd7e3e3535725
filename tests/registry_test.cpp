// The text of registry string values as they are stored: terminated or not, odd lengths, lists.
#include "win/registry.h"

#include <array>
#include <cstring>
#include <vector>

#include "support/test_support.h"
#include "win/text.h"

namespace setup::win {
namespace {

std::vector<BYTE> bytes_of(std::wstring_view text) {
  std::vector<BYTE> bytes(text.size() * sizeof(wchar_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

TEST(RegistryString, DecodesTheStringTypesAsStored) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::optional<std::wstring> text;
  };
  std::vector<BYTE> odd = bytes_of(std::wstring(L"0.2.0\0", 6));
  odd.push_back(0x41);
  const auto cases = std::to_array<Case>({
      {"terminated", REG_SZ, bytes_of(std::wstring(L"0.2.0\0", 6)), L"0.2.0"},
      {"unterminated", REG_SZ, bytes_of(L"0.2.0"), L"0.2.0"},
      {"several terminators", REG_SZ, bytes_of(std::wstring(L"a\0\0\0", 4)), L"a"},
      {"a stray last byte", REG_SZ, odd, L"0.2.0"},
      {"empty", REG_SZ, {}, L""},
      {"expandable, not expanded", REG_EXPAND_SZ, bytes_of(std::wstring(L"%TEMP%\\x\0", 9)),
       L"%TEMP%\\x"},
      {"a list", REG_MULTI_SZ, bytes_of(std::wstring(L"a\0b c\0\0", 7)), L"a\nb c"},
      {"a number", REG_DWORD, {1, 0, 0, 0}, std::nullopt},
      {"bytes", REG_BINARY, bytes_of(L"text"), std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(registry_string(c.type, c.data), c.text);
  }
}

}  // namespace
}  // namespace setup::win
