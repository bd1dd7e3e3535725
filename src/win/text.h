// Text conversions at the program's boundaries and the ASCII-only case rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace setup::win {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// Appends one code point as UTF-8 (1 to 4 bytes).
void append_utf8(std::string& out, char32_t code_point);

// One UTF-8 sequence as decode_utf8 reads it.
struct Utf8Sequence {
  // Whether it is well-formed (RFC 3629: no overlong forms, no surrogates, nothing above
  // U+10FFFF); its code point then, U+FFFD otherwise.
  bool valid = false;
  char32_t code_point = 0xFFFD;
  // The bytes it spans: the lead byte and the continuation bytes (any 80..BF) up to the length
  // the lead byte names (at least 1).
  size_t length = 1;
  // The lead byte and the continuation bytes that fit a well-formed sequence before the first
  // that does not (at least 1; `length` when valid): the unit that counts as one U+FFFD where
  // each maximal invalid part is replaced.
  size_t fitting = 1;
};

// Decodes the UTF-8 sequence that starts at `text[at]` (`at` < text.size()).
Utf8Sequence decode_utf8(std::string_view text, size_t at);

// UTF-8 to UTF-16; each malformed sequence (its whole `length`) becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-8 to UTF-16, or nothing when the bytes are not valid UTF-8.
std::optional<std::wstring> try_utf8_to_wide(std::string_view text);

// UTF-16 with each unpaired surrogate replaced by U+FFFD (the display form of a path).
std::wstring display_form(std::wstring_view text);

// The decimal digits of a number, with "-" before a negative one. Written by hand: the
// library's std::to_wstring formats through the C library's wide printf.
std::wstring decimal_text(int64_t value);

// Lowers A to Z only; every other character stays as it is.
std::wstring ascii_lower(std::wstring_view text);
std::string ascii_lower(std::string_view text);

// Same length and equal after folding A to Z.
bool equals_ascii_ci(std::wstring_view a, std::wstring_view b);

// The parts one after another: one call where a chain of `+` would build a string per step.
std::string concat(std::initializer_list<std::string_view> parts);

}  // namespace setup::win
