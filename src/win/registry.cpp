// Registry keys, typed values and value listings; string data as stored: any length,
// terminated or not. A Reg* function returns its error code: GetLastError is never read here.
#include "win/registry.h"

#include <algorithm>
#include <cstring>

namespace setup::win {
namespace {

// Value names are at most 16383 characters.
constexpr DWORD MAX_VALUE_NAME = 16384;
// Bounds the rereading of a value that keeps growing, so that a busy writer cannot hold the caller
// in the loop.
constexpr int MAX_READ_ATTEMPTS = 4;
// A key that fails this many indexes in a row is not read further.
constexpr unsigned MAX_FAILED_INDEXES = 1024;
constexpr size_t FIRST_DATA_SIZE = 512;

REGSAM access_mask(KeyAccess access) {
  return access == KeyAccess::read ? KEY_READ : KEY_READ | KEY_WRITE;
}

}  // namespace

std::optional<std::wstring> registry_string(DWORD type, std::span<const BYTE> data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  // The division drops an odd last byte: 7 bytes give 3 characters. The bytes are copied rather
  // than cast, since the span need not be aligned for wchar_t.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // Runs after the trailing NULs are gone, or they would become line feeds too: a, NUL, b, NUL,
  // NUL is first cut to a, NUL, b and then becomes two lines.
  if (type == REG_MULTI_SZ) std::replace(text.begin(), text.end(), L'\0', L'\n');
  return text;
}

std::expected<unique_hkey, LSTATUS> open_key(HKEY root, std::wstring_view path, KeyAccess access) {
  unique_hkey key;
  // The view need not end in a NUL, so the path is copied into a string that lives until the call
  // returns.
  LSTATUS status =
      ::RegOpenKeyExW(root, std::wstring(path).c_str(), 0, access_mask(access), key.put());
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  return key;
}

// The key is non-volatile, so it outlasts a restart of the system. An existing key is opened with
// its values untouched, and success does not tell the two cases apart.
std::expected<unique_hkey, LSTATUS> create_key(HKEY root, std::wstring_view path) {
  unique_hkey key;
  LSTATUS status =
      ::RegCreateKeyExW(root, std::wstring(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        access_mask(KeyAccess::read_write), nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  return key;
}

LSTATUS set_number(HKEY key, std::wstring_view name, DWORD number) {
  return ::RegSetValueExW(key, std::wstring(name).c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof number);
}

LSTATUS set_text(HKEY key, std::wstring_view name, const std::wstring& text) {
  // REG_SZ data counts its terminating NUL.
  return ::RegSetValueExW(key, std::wstring(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS set_value(HKEY key, std::wstring_view name, const RegistryValue& value) {
  if (const DWORD* number = std::get_if<DWORD>(&value)) return set_number(key, name, *number);
  return set_text(key, name, std::get<std::wstring>(value));
}

// Adds no terminating NUL, unlike set_value: the byte count is that of the data, so a value from
// try_read_value goes back unchanged, even an unterminated string.
LSTATUS set_stored_value(HKEY key, const StoredValue& value) {
  return ::RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

LSTATUS delete_value(HKEY key, std::wstring_view name) {
  return ::RegDeleteValueW(key, std::wstring(name).c_str());
}

LSTATUS delete_key_tree(HKEY root, std::wstring_view path) {
  return ::RegDeleteTreeW(root, std::wstring(path).c_str());
}

// All three string types end up as plain text, so the result no longer tells which one was stored,
// and set_value would write it as REG_SZ. Use StoredValue with set_stored_value where the type
// must survive.
std::optional<RegistryValue> decode_value(DWORD type, std::span<const BYTE> data) {
  if (type == REG_DWORD) {
    if (data.size() != sizeof(DWORD)) return std::nullopt;
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return number;
  }
  if (std::optional<std::wstring> text = registry_string(type, data)) return std::move(*text);
  return std::nullopt;
}

std::optional<StoredValue> try_read_value(HKEY key, std::wstring_view name) {
  StoredValue value{.name = std::wstring(name)};
  value.data.resize(FIRST_DATA_SIZE);
  // Starts with 512 bytes, enough for a short value in one call. A value of 3000 bytes fails the
  // first read, which reports 3000; that exceeds the doubled 1024, so the second read gets 3000
  // bytes.
  for (int attempt = 0; attempt < MAX_READ_ATTEMPTS; ++attempt) {
    DWORD size = static_cast<DWORD>(value.data.size());
    LSTATUS status =
        ::RegQueryValueExW(key, value.name.c_str(), nullptr, &value.type, value.data.data(), &size);
    if (status == ERROR_SUCCESS) {
      // Cuts the buffer to the bytes stored, as its size is what set_stored_value and decode_value
      // go by.
      value.data.resize(size);
      return value;
    }
    if (status != ERROR_MORE_DATA) return std::nullopt;
    // The size it gives is the value's size now; it may grow again before the next read.
    value.data.resize(std::max<size_t>(size, value.data.size() * 2));
  }
  return std::nullopt;
}

// Reads the first value at once, so begin() already stands on a value or at the end. The largest
// data size of the key is only a hint for the buffer: if the query fails, FIRST_DATA_SIZE is used
// and advance() grows it.
ValueList::iterator::iterator(HKEY key) : key_(key), name_buffer_(MAX_VALUE_NAME + 1) {
  DWORD max_data = 0;
  if (::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
    max_data = 0;
  }
  current_.data.reserve(std::max<size_t>(max_data, FIRST_DATA_SIZE));
  advance();
}

void ValueList::iterator::advance() {
  // index_ is the next index to ask for. A failed index moves on through the loop's own increment,
  // a value that was read through the one before the return. The failure count starts anew with
  // each call, so only failures in a row add up.
  for (unsigned failed_in_a_row = 0; failed_in_a_row < MAX_FAILED_INDEXES; ++index_) {
    DWORD name_length = 0;
    DWORD data_size = 0;
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < MAX_READ_ATTEMPTS && status == ERROR_MORE_DATA; ++attempt) {
      // Uses the whole capacity, which resize can do without allocating again; the previous value
      // had cut the size to its own length.
      current_.data.resize(std::max(current_.data.capacity(), FIRST_DATA_SIZE));
      // Both lengths are set again for each attempt, because the call overwrites them: room
      // including the NUL going in, characters without it coming out.
      name_length = static_cast<DWORD>(name_buffer_.size());
      data_size = static_cast<DWORD>(current_.data.size());
      status = ::RegEnumValueW(key_, index_, name_buffer_.data(), &name_length, nullptr,
                               &current_.type, current_.data.data(), &data_size);
      // The value grew since the key was measured.
      if (status == ERROR_MORE_DATA) {
        current_.data.resize(std::max<size_t>(data_size, current_.data.size() * 2));
      }
    }
    if (status == ERROR_NO_MORE_ITEMS || status == ERROR_KEY_DELETED) break;
    // A value that still does not fit after the last attempt also lands here and is skipped.
    if (status != ERROR_SUCCESS) {
      ++failed_in_a_row;
      continue;
    }
    current_.name.assign(name_buffer_.data(), name_length);
    current_.data.resize(data_size);
    ++index_;
    return;
  }
  at_end_ = true;
  current_ = StoredValue{};
}

}  // namespace setup::win
