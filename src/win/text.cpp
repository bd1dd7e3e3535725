// Text conversions written out by hand, so that they are the same on every platform.
#include "win/text.h"

#include <cstdint>

namespace setup::win {
namespace {

// Converts between UTF-16 and UTF-8 one code point at a time: a reader (next_code_point or
// decode_utf8) takes one sequence off the input, and an appender writes it in the wanted form. The
// conversion loops have no step of their own; the reader or the sequence's length moves the index
// by at least one, so they end. Malformed input becomes U+FFFD, except in try_utf8_to_wide, which
// gives up at the first bad sequence. The case functions share one fold that changes only A to Z.
constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point from UTF-16 at `i`, advancing it; unpaired surrogates give U+FFFD.
char32_t next_code_point(std::wstring_view text, size_t& i) {
  char32_t c = static_cast<char16_t>(text[i++]);
  if (is_high_surrogate(c)) {
    if (i < text.size() && is_low_surrogate(static_cast<char16_t>(text[i]))) {
      char32_t low = static_cast<char16_t>(text[i++]);
      // Each half carries ten bits: D83C DFAE gives 0x10000 + (0x3C << 10) + 0x3AE = U+1F3AE.
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    // The unit after an unpaired high surrogate is not consumed, so D800 followed by "A" reads as
    // U+FFFD and then "A".
    return kReplacement;
  }
  if (is_low_surrogate(c)) return kReplacement;
  return c;
}

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
  } else {
    c -= 0x10000;
    // The reverse split: U+1F3AE less 0x10000 is 0xF3AE, whose upper bits 0x3C give D83C and lower
    // ten bits 0x3AE give DFAE.
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  }
}

char32_t fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

Utf8Sequence decode_utf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {true, lead, 1, 1};
  size_t expected = 0;
  char32_t c = 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code points
  // above U+10FFFF (F4); every later byte is any continuation byte.
  uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3, c = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4, c = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // 80..C1 and F5..FF start no well-formed sequence; the defaults give U+FFFD with a length of
    // one, so a caller steps over just this byte.
    return {};
  }
  size_t length = 1;
  // Takes any continuation byte, even a second byte outside its narrowed range, because `length`
  // must span them all; the range is checked afterwards.
  while (length < expected && at + length < text.size() && (byte(length) & 0xC0) == 0x80) {
    c = (c << 6) | (byte(length) & 0x3F);
    ++length;
  }
  const bool second_fits = length < 2 || (byte(1) >= second_low && byte(1) <= second_high);
  // ED A0 80, a surrogate, ends here with length 3 but fitting 1: the lead byte alone could have
  // begun a valid sequence.
  if (!second_fits) return {false, kReplacement, length, 1};
  // Cut short by the end of the text or by another kind of byte: E2 82 "A" gives length 2 and
  // fitting 2, and "A" is left for the next call.
  if (length < expected) return {false, kReplacement, length, length};
  return {true, c, length, length};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_utf8(out, next_code_point(text, i));
  return out;
}

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Sequence sequence = decode_utf8(text, i);
    append_utf16(out, sequence.code_point);
    i += sequence.length;
  }
  return out;
}

std::optional<std::wstring> try_utf8_to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Sequence sequence = decode_utf8(text, i);
    if (!sequence.valid) return std::nullopt;
    append_utf16(out, sequence.code_point);
    i += sequence.length;
  }
  return out;
}

std::wstring display_form(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_utf16(out, next_code_point(text, i));
  return out;
}

std::wstring decimal_text(int64_t value) {
  // Unsigned, so that the most negative value has a magnitude.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  wchar_t digits[20];
  size_t start = sizeof digits / sizeof digits[0];
  // The digits are filled in from the back; the body runs at least once, so zero gives "0" and not
  // an empty text.
  do {
    digits[--start] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::wstring text = value < 0 ? L"-" : L"";
  return text.append(digits + start, digits + sizeof digits / sizeof digits[0]);
}

std::wstring ascii_lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(fold(c));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

bool equals_ascii_ci(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace setup::win
