// The registry as this program uses it: keys opened for what they are needed, typed values,
// the values of a key one by one, and the decoding of string data as stored.
#pragma once

#include <windows.h>

#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "win/unique.h"

namespace setup::win {

// The text of a string value from its stored bytes: REG_SZ, REG_EXPAND_SZ (not expanded) and
// REG_MULTI_SZ (its strings joined by line feeds). A stray last byte of an odd length is no
// character and the terminating NULs are dropped. Nothing for every other type.
std::optional<std::wstring> registry_string(DWORD type, std::span<const BYTE> data);

// What a key is opened for; nothing of ours needs more than reading and writing values.
enum class KeyAccess {
  read,        // KEY_READ
  read_write,  // KEY_READ | KEY_WRITE
};

// Opens an existing key below `root` (a predefined root such as HKEY_CURRENT_USER, which the
// owner never closes). The registry's code on failure, ERROR_FILE_NOT_FOUND for a missing key.
std::expected<unique_hkey, LSTATUS> open_key(HKEY root, std::wstring_view path, KeyAccess access);

// Opens the key below `root` for reading and writing, creating it and its missing parents.
// The registry's code on failure.
std::expected<unique_hkey, LSTATUS> create_key(HKEY root, std::wstring_view path);

// The data of a value of ours: a REG_DWORD number or a REG_SZ text.
using RegistryValue = std::variant<DWORD, std::wstring>;

// Writes the value: a number as REG_DWORD, a text as REG_SZ with its terminating NUL. Returns
// ERROR_SUCCESS or the registry's code; an existing value of another type is replaced.
[[nodiscard]] LSTATUS set_value(HKEY key, std::wstring_view name, const RegistryValue& value);
// The same for a number and for a text that the caller has at hand as such.
[[nodiscard]] LSTATUS set_number(HKEY key, std::wstring_view name, DWORD number);
[[nodiscard]] LSTATUS set_text(HKEY key, std::wstring_view name, const std::wstring& text);

struct StoredValue;

// Writes the value back with its type and bytes as they were read. ERROR_SUCCESS or the
// registry's code.
[[nodiscard]] LSTATUS set_stored_value(HKEY key, const StoredValue& value);

// Deletes the value; ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there is none, or the registry's
// code.
LSTATUS delete_value(HKEY key, std::wstring_view name);

// Deletes the key below `root` with its values and every key under it. ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND when there is no such key, or the registry's code.
LSTATUS delete_key_tree(HKEY root, std::wstring_view path);

// A value as stored: its name, its type and its bytes.
struct StoredValue {
  std::wstring name{};
  DWORD type = REG_NONE;
  std::vector<BYTE> data{};
};

// The typed reading of stored data: REG_DWORD of four bytes as a number, the string types
// through registry_string; nothing for any other type or size.
std::optional<RegistryValue> decode_value(DWORD type, std::span<const BYTE> data);

// The value `name` of the key as stored; nothing when it is missing or cannot be read.
std::optional<StoredValue> try_read_value(HKEY key, std::wstring_view name);

// The values of an open key one by one (RegEnumValueW), for a range-for:
//   for (const StoredValue& value : ValueList(key.get())) ...
// A value that grows while it is read is read again, up to a few times; a value that cannot be
// read is skipped; the listing ends after the last value, when the key is deleted, or after many
// failing indexes in a row. The key must outlive the list and be opened with KEY_QUERY_VALUE.
// Deleting values while listing shifts the indexes: collect the names first.
class ValueList {
 public:
  class iterator {
   public:
    using value_type = StoredValue;
    using difference_type = std::ptrdiff_t;
    const StoredValue& operator*() const { return current_; }
    const StoredValue* operator->() const { return &current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return at_end_; }

   private:
    friend class ValueList;
    explicit iterator(HKEY key);
    void advance();

    HKEY key_ = nullptr;
    DWORD index_ = 0;
    bool at_end_ = false;
    std::vector<wchar_t> name_buffer_;
    StoredValue current_;
  };

  explicit ValueList(HKEY key) : key_(key) {}
  iterator begin() const { return iterator(key_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  HKEY key_;
};

}  // namespace setup::win
