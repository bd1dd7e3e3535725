// The registry layer: string data as stored (terminated or not, odd lengths, lists), keys and
// their access, typed values, and the listing of a key's values.
#include "win/registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "support/test_support.h"
#include "win/text.h"

namespace setup::win {
namespace {

// Tests the registry layer in two ways: the decoding tests hand bytes straight to registry_string
// and decode_value, and the others store values under TEST_KEY in a RegistrySandbox and read them
// back through try_read_value or ValueList. Expected data is given as raw bytes. bytes_of adds no
// terminator, so a case can spell out none, one or several, while sz_bytes adds the single one
// that a normal REG_SZ carries.
std::vector<BYTE> bytes_of(std::wstring_view text) {
  std::vector<BYTE> bytes(text.size() * sizeof(wchar_t));
  // data() of an empty vector may be null, and memcpy must not get a null pointer even for zero
  // bytes.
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
  // Twelve bytes of terminated text plus one more make 13, which is no whole number of wchar_t.
  // The last byte must be ignored and not read as half a character.
  std::vector<BYTE> odd = bytes_of(std::wstring(L"0.2.0\0", 6));
  odd.push_back(0x41);
  // The type decides, not the content: bytes that happen to hold text still give nullopt under
  // REG_BINARY. In a list the NULs between items become newlines and the closing ones vanish, so a
  // NUL "b c" NUL NUL reads as "a\nb c".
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

std::vector<BYTE> sz_bytes(std::wstring_view text) { return bytes_of(std::wstring(text) + L'\0'); }

constexpr std::wstring_view TEST_KEY = L"Software\\Tessane\\RegistryTest";

TEST(RegistryValue, DecodesNumbersOfFourBytesAndTheStringTypes) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::optional<RegistryValue> value;
  };
  // Numbers are stored low byte first, so 78 56 34 12 is 0x12345678. A REG_DWORD of three or five
  // bytes is refused, not padded or cut, and four bytes typed REG_BINARY are not taken for a
  // number.
  const auto cases = std::to_array<Case>({
      {"number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, RegistryValue(DWORD{0x12345678})},
      {"number too short", REG_DWORD, {1, 0, 0}, std::nullopt},
      {"number too long", REG_DWORD, {1, 0, 0, 0, 0}, std::nullopt},
      {"64-bit number", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"text", REG_SZ, sz_bytes(L"0.1.0"), RegistryValue(std::wstring(L"0.1.0"))},
      {"list", REG_MULTI_SZ, bytes_of(std::wstring(L"a\0b\0\0", 5)),
       RegistryValue(std::wstring(L"a\nb"))},
      {"bytes", REG_BINARY, {1, 2, 3, 4}, std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_value(c.type, c.data), c.value);
  }
}

TEST(RegistryValue, NumbersAndTextsAreStoredWithTheirTypesAndBytes) {
  struct Case {
    const wchar_t* name;
    RegistryValue value;
    DWORD type;
    std::vector<BYTE> data;
  };
  // An empty text still stores its terminator, hence two zero bytes and not none. The empty name
  // addresses the key's default value.
  const auto cases = std::to_array<Case>({
      {L"Number", DWORD{0xFFFFFFFE}, REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
      {L"Zero", DWORD{0}, REG_DWORD, {0, 0, 0, 0}},
      // REG_SZ data counts its terminating NUL.
      {L"Text", std::wstring(L"Vorlen"), REG_SZ, sz_bytes(L"Vorlen")},
      {L"Empty", std::wstring(), REG_SZ, {0, 0}},
      {L"", std::wstring(L"the default value"), REG_SZ, sz_bytes(L"the default value")},
  });
  testing::RegistrySandbox sandbox;
  auto key = create_key(HKEY_CURRENT_USER, TEST_KEY);
  ASSERT_TRUE(key) << "error " << key.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.name));
    ASSERT_EQ(set_value(key->get(), c.name, c.value), ERROR_SUCCESS);
    std::optional<StoredValue> stored = try_read_value(key->get(), c.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, c.type);
    EXPECT_EQ(stored->data, c.data);
    // Decoding what was stored must give back the value that went in, so set_value and
    // decode_value have to change together.
    EXPECT_EQ(decode_value(stored->type, stored->data), c.value);
  }
  // A value of another type is replaced by the new one.
  ASSERT_EQ(set_value(key->get(), L"Number", std::wstring(L"now text")), ERROR_SUCCESS);
  // The name is the same, so this is the old number's slot: its type must change along with its
  // data.
  EXPECT_EQ(try_read_value(key->get(), L"Number")->type, static_cast<DWORD>(REG_SZ));
}

TEST(RegistryKey, OpensWithTheAccessAskedForAndGivesTheCode) {
  testing::RegistrySandbox sandbox;
  // Opening does not create the key, and the error is the plain Win32 code, which callers can
  // compare directly.
  auto missing = open_key(HKEY_CURRENT_USER, TEST_KEY, KeyAccess::read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ERROR_FILE_NOT_FOUND);

  // Created with every missing parent.
  ASSERT_TRUE(create_key(HKEY_CURRENT_USER, std::wstring(TEST_KEY) + L"\\Deeper"));
  auto reader = open_key(HKEY_CURRENT_USER, TEST_KEY, KeyAccess::read);
  ASSERT_TRUE(reader) << "error " << reader.error();
  // A handle's rights are fixed when it is opened, so the write fails although the same user may
  // write through another handle.
  EXPECT_EQ(set_value(reader->get(), L"Refused", DWORD{1}), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(try_read_value(reader->get(), L"Refused"));

  auto writer = open_key(HKEY_CURRENT_USER, TEST_KEY, KeyAccess::read_write);
  ASSERT_TRUE(writer) << "error " << writer.error();
  EXPECT_EQ(set_value(writer->get(), L"Written", DWORD{1}), ERROR_SUCCESS);
  // The reader was opened before this value was written; a handle refers to the live key, not to a
  // snapshot.
  EXPECT_TRUE(try_read_value(reader->get(), L"Written"));
  EXPECT_EQ(delete_value(writer->get(), L"Written"), ERROR_SUCCESS);
  // Deleting a value that is already gone reports its own code, so a caller can tell it from a
  // real failure.
  EXPECT_EQ(delete_value(writer->get(), L"Written"), ERROR_FILE_NOT_FOUND);

  // TEST_KEY still has the subkey Deeper, which plain RegDeleteKeyW would refuse to remove along
  // with it. Both paths must be gone afterwards.
  EXPECT_EQ(delete_key_tree(HKEY_CURRENT_USER, TEST_KEY), ERROR_SUCCESS);
  EXPECT_FALSE(open_key(HKEY_CURRENT_USER, std::wstring(TEST_KEY) + L"\\Deeper", KeyAccess::read));
  EXPECT_FALSE(open_key(HKEY_CURRENT_USER, TEST_KEY, KeyAccess::read));
}

TEST(RegistryKey, ReadsAValueLargerThanTheFirstBuffer) {
  testing::RegistrySandbox sandbox;
  auto key = create_key(HKEY_CURRENT_USER, TEST_KEY);
  ASSERT_TRUE(key);
  std::vector<BYTE> large(100000);
  // Multiples of 7 modulo 256 pass through all 256 byte values before repeating, so a truncated,
  // zero-filled or slightly shifted read shows up as a difference.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(::RegSetValueExW(key->get(), L"Large", 0, REG_BINARY, large.data(),
                             static_cast<DWORD>(large.size())),
            ERROR_SUCCESS);
  std::optional<StoredValue> stored = try_read_value(key->get(), L"Large");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_TRUE(stored->data == large);
  EXPECT_FALSE(try_read_value(key->get(), L"Missing"));
}

// The range-for keeps the temporary ValueList alive until the loop ends, and the names are copied
// out of it.
std::vector<std::wstring> listed_names(HKEY key) {
  std::vector<std::wstring> names;
  for (const StoredValue& value : ValueList(key)) names.push_back(value.name);
  return names;
}

TEST(ValueList, ListsEveryValueWithItsTypeAndData) {
  testing::RegistrySandbox sandbox;
  auto key = create_key(HKEY_CURRENT_USER, TEST_KEY);
  ASSERT_TRUE(key);
  EXPECT_TRUE(listed_names(key->get()).empty());

  // 16383 characters is the longest value name the registry accepts, so a name buffer needs room
  // for one more with the terminator.
  const std::wstring longest_name(16383, L'n');
  // Covers the edges of a listing: the unnamed default value, data of 70000 bytes, a value with no
  // data, and the longest name.
  std::vector<StoredValue> written = {
      {L"", REG_SZ, sz_bytes(L"default")},
      {L"Vorlen", REG_SZ, sz_bytes(L"\"C:\\Vorlen\\vorlen.exe\" --minimized")},
      {L"Number", REG_DWORD, {1, 0, 0, 0}},
      {L"Large", REG_BINARY, std::vector<BYTE>(70000, 0x5A)},
      {L"Empty", REG_BINARY, {}},
      {longest_name, REG_EXPAND_SZ, sz_bytes(L"%TEMP%")},
  };
  for (const StoredValue& value : written) {
    ASSERT_EQ(::RegSetValueExW(key->get(), value.name.c_str(), 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
  }
  std::vector<StoredValue> listed;
  for (const StoredValue& value : ValueList(key->get())) listed.push_back(value);
  // The order of a listing is not part of this check, so both sides are sorted. Names are unique
  // within a key, which makes the sorted order definite.
  auto by_name = [](const StoredValue& a, const StoredValue& b) { return a.name < b.name; };
  std::sort(written.begin(), written.end(), by_name);
  std::sort(listed.begin(), listed.end(), by_name);
  // The loop below indexes listed with written's size, so a shorter listing must stop the test
  // here.
  ASSERT_EQ(listed.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    // Only the first 20 characters, or the longest name would fill the message.
    SCOPED_TRACE(to_utf8(written[i].name.substr(0, 20)));
    EXPECT_EQ(listed[i].name, written[i].name);
    EXPECT_EQ(listed[i].type, written[i].type);
    EXPECT_TRUE(listed[i].data == written[i].data);
  }
}

// The key is measured when the listing starts; a value that grows later is read whole anyway.
TEST(ValueList, AValueThatGrowsDuringTheListingIsReadWhole) {
  testing::RegistrySandbox sandbox;
  auto key = create_key(HKEY_CURRENT_USER, TEST_KEY);
  ASSERT_TRUE(key);
  // The names sort in the order they are written, so "A first" is listed first whether the system
  // lists by creation or by name.
  ASSERT_EQ(set_value(key->get(), L"A first", std::wstring(L"small")), ERROR_SUCCESS);
  ASSERT_EQ(set_value(key->get(), L"B second", std::wstring(L"small")), ERROR_SUCCESS);
  ValueList list(key->get());
  auto it = list.begin();
  ASSERT_FALSE(it == list.end());
  EXPECT_EQ(it->name, L"A first");
  const std::wstring grown(50000, L'g');
  // The iterator stands on the first value while the second grows from 12 to 100002 bytes, far
  // beyond what was measured at the start. The step below must therefore enlarge its buffer and
  // must neither cut the value nor end the listing.
  ASSERT_EQ(set_value(key->get(), L"B second", grown), ERROR_SUCCESS);
  ++it;
  ASSERT_FALSE(it == list.end());
  EXPECT_EQ(it->name, L"B second");
  EXPECT_EQ(registry_string(it->type, it->data), grown);
  ++it;
  EXPECT_TRUE(it == list.end());
}

}  // namespace
}  // namespace setup::win
