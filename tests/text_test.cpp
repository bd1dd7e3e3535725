// Conversions between UTF-16 and UTF-8 and the ASCII-only case rules.
#include "win/text.h"

#include <array>

#include "support/test_support.h"

namespace setup::win {
namespace {

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  // U+1F3AE is the pair D83C DFAE. In the last case the first D83C has no low half after it and
  // becomes EF BF BD (U+FFFD), while the second D83C pairs with DFAE and gives the four bytes of
  // the emoji.
  const auto cases = std::to_array<Case>({
      {L"Vorlen", "Vorlen"},
      {L"\u00C4\u00DF", "\xC3\x84\xC3\x9F"},
      {L"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
      {std::wstring(1, wchar_t(0xD83C)), "\xEF\xBF\xBD"},
      {std::wstring(1, wchar_t(0xDF3C)) + L"a",
       "\xEF\xBF\xBD"
       "a"},
      {std::wstring(L"a") + wchar_t(0xD83C) + wchar_t(0xD83C) + wchar_t(0xDFAE),
       "a\xEF\xBF\xBD\xF0\x9F\x8E\xAE"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(to_utf8(c.wide), c.utf8);
  }
}

TEST(Text, Utf8ToUtf16) {
  EXPECT_EQ(to_wide("\xF0\x9F\x8E\xAE!"), L"\U0001F3AE!");
  // The literal is split because a hex escape takes as many hex digits as follow: "\xFFb" would be
  // one escape, not the byte FF and a "b".
  EXPECT_EQ(to_wide("a\xFF"
                    "b"),
            L"a\uFFFDb");
  EXPECT_EQ(try_utf8_to_wide("\xC3\x84"), L"\u00C4");
  // In order: a byte that starts no sequence, a lead without its second byte, an overlong "/", the
  // surrogate D800 and U+110000. Where to_wide puts U+FFFD, try_utf8_to_wide gives nothing.
  for (std::string_view bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(try_utf8_to_wide(bad).has_value()) << bad.size();
  }
}

// Each sequence with the two widths its callers skip when it is invalid: `length` (the lead byte
// and every continuation byte up to the length it names, one U+FFFD in to_wide) and `fitting`
// (the bytes that fit a well-formed sequence, one U+FFFD in the JSON writer).
TEST(Text, DecodesOneUtf8Sequence) {
  struct Case {
    const char* name;
    std::string_view bytes;
    bool valid;
    char32_t code_point;
    size_t length;
    size_t fitting;
  };
  // `length` and `fitting` part where the second byte is a continuation byte outside the range its
  // lead allows. ED may be followed by 80 to 9F, so ED A0 80 has length 3 but fitting 1; F0 9F 98
  // "a" is well formed until the cut, so both are 3.
  const auto cases = std::to_array<Case>({
      {"ASCII", "a\x80", true, 'a', 1, 1},
      {"NUL", std::string_view("\0", 1), true, 0, 1, 1},
      {"two bytes", "\xC3\xA9", true, 0xE9, 2, 2},
      {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3, 3},
      {"four bytes", "\xF0\x9F\x8E\xAE", true, 0x1F3AE, 4, 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4, 4},
      {"lone continuation byte", "\x80\x80", false, 0xFFFD, 1, 1},
      {"overlong lead C0", "\xC0\xAF", false, 0xFFFD, 1, 1},
      {"lead above F4", "\xF5\x80\x80\x80", false, 0xFFFD, 1, 1},
      {"overlong three bytes", "\xE0\x80\x80", false, 0xFFFD, 3, 1},
      {"surrogate", "\xED\xA0\x80", false, 0xFFFD, 3, 1},
      {"overlong four bytes", "\xF0\x80\x80\x80", false, 0xFFFD, 4, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0xFFFD, 4, 1},
      {"cut by a non-continuation byte",
       "\xF0\x9F\x98"
       "a",
       false, 0xFFFD, 3, 3},
      {"cut by the end", "\xE2\x82", false, 0xFFFD, 2, 2},
      {"cut right after the lead", "\xE2", false, 0xFFFD, 1, 1},
      {"overlong and cut", "\xE0\x80", false, 0xFFFD, 2, 1},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Sequence sequence = decode_utf8(c.bytes, 0);
    EXPECT_EQ(sequence.valid, c.valid);
    EXPECT_EQ(sequence.code_point, c.code_point);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.fitting, c.fitting);
  }
  // At an offset, not reading past the end.
  Utf8Sequence last = decode_utf8("ab\xC3", 2);
  EXPECT_FALSE(last.valid);
  // C3 names two bytes, but one is left from offset 2, so the length stops at 1.
  EXPECT_EQ(last.length, 1u);
}

// to_wide replaces each whole malformed sequence (up to the length its lead byte names) once.
TEST(Text, Utf8ToUtf16ReplacesEachMalformedSequenceOnce) {
  struct Case {
    std::string_view utf8;
    std::wstring_view wide;
  };
  // ED A0 80 ED B0 80 is a surrogate pair written as two three-byte sequences; it is not joined
  // into one character but gives two U+FFFD. C0 names no length, so C0 and AF are replaced one by
  // one, whereas F4 90 80 80 goes as one and the C3 A9 after it still decodes.
  const auto cases = std::to_array<Case>({
      {"\xE0\x80\x80"
       "a",
       L"\uFFFDa"},
      {"\xED\xA0\x80\xED\xB0\x80", L"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98"
       "a",
       L"\uFFFDa"},
      {"\x80\x80", L"\uFFFD\uFFFD"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80\xC3\xA9", L"\uFFFD\u00E9"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf8));
    EXPECT_EQ(to_wide(c.utf8), c.wide);
  }
}

TEST(Text, DecimalText) {
  struct Case {
    int64_t value;
    std::wstring_view text;
  };
  // INT64_MIN is the edge: its magnitude, 9223372036854775808, does not fit int64_t, so negating
  // the value before taking its digits would overflow.
  const auto cases = std::to_array<Case>({
      {0, L"0"},
      {7, L"7"},
      {10, L"10"},
      {4294967295, L"4294967295"},
      {-1, L"-1"},
      {-640, L"-640"},
      {INT64_MAX, L"9223372036854775807"},
      {INT64_MIN, L"-9223372036854775808"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(win::decimal_text(c.value), c.text);
  }
}

TEST(Text, AsciiCaseFoldingOnly) {
  EXPECT_EQ(ascii_lower(std::wstring_view(L"VORLEN_\u00C4.MP4")), L"vorlen_\u00C4.mp4");
  EXPECT_TRUE(equals_ascii_ci(L"C:\\Users\\U1", L"c:\\users\\u1"));
  EXPECT_FALSE(equals_ascii_ci(L"\u00C4", L"\u00E4"));
  EXPECT_FALSE(equals_ascii_ci(L"abc", L"abcd"));
  EXPECT_EQ(display_form(std::wstring(L"a") + wchar_t(0xDC00)), L"a\uFFFD");
}

TEST(Text, ConcatJoinsPartsInOrder) {
  const std::string owned = "owned text";
  EXPECT_EQ(concat({}), "");
  EXPECT_EQ(concat({"", ""}), "");
  // The view's length counts, not a NUL in it: 10 + 10 + 2 + 3 = 25 characters, with the NUL kept
  // between "a" and "b".
  EXPECT_EQ(concat({"failed at ", owned, ": ", std::string_view("a\0b", 3)}),
            std::string("failed at owned text: a\0b", 25));
}

}  // namespace
}  // namespace setup::win
