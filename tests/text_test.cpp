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
  EXPECT_EQ(to_wide("a\xFF"
                    "b"),
            L"a\uFFFDb");
  EXPECT_EQ(try_utf8_to_wide("\xC3\x84"), L"\u00C4");
  for (std::string_view bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(try_utf8_to_wide(bad).has_value()) << bad.size();
  }
}

TEST(Text, DecimalText) {
  struct Case {
    int64_t value;
    std::wstring_view text;
  };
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

}  // namespace
}  // namespace setup::win
