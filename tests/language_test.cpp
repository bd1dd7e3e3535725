// The choice of the page's language from the user's display languages.
#include "core/language.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "win/ui_languages.h"

namespace setup {
namespace {

// Turns display language tags into one of the page's languages and checks the choice at three
// levels: supported_language maps one tag, choose_language walks a preferred list, and
// user_language applies that choice to the list Windows reports. An empty result from the first
// means unsupported, which lets the list walk go on to the next entry. The last test depends on
// the machine's settings, so it compares two functions instead of expecting a fixed language.
TEST(Language, EachDisplayLanguageMapsToItsSupportedTag) {
  struct Case {
    const wchar_t* tag;
    std::string_view expected;
  };
  // Chinese and Portuguese need more than the first subtag. zh-HK gives "", but zh-Hans-HK gives
  // zh-Hans because the written script outweighs the region. Bare zh is accepted, while bare pt is
  // not.
  const auto cases = std::to_array<Case>({
      {L"en-US", "en"},
      {L"en-GB", "en"},
      {L"de-DE", "de"},
      {L"de-AT", "de"},
      {L"de-CH", "de"},
      {L"de", "de"},
      {L"fr-CA", "fr"},
      {L"es-MX", "es"},
      {L"es-419", "es"},
      {L"ru-RU", "ru"},
      {L"ja-JP", "ja"},
      {L"ko-KR", "ko"},
      {L"pl-PL", "pl"},
      {L"tr-TR", "tr"},
      {L"zh-CN", "zh-Hans"},
      {L"zh-SG", "zh-Hans"},
      {L"zh-Hans", "zh-Hans"},
      {L"zh-Hans-CN", "zh-Hans"},
      {L"zh-Hans-HK", "zh-Hans"},
      {L"zh", "zh-Hans"},
      {L"zh-TW", ""},
      {L"zh-HK", ""},
      {L"zh-Hant-TW", ""},
      {L"pt-BR", "pt-BR"},
      {L"pt-Latn-BR", "pt-BR"},
      {L"pt-PT", ""},
      {L"pt", ""},
      {L"DE-at", "de"},
      {L"ZH-hans", "zh-Hans"},
      {L"pt_br", "pt-BR"},
      {L"nl-NL", ""},
      {L"tr-CY", "tr"},
      // Look-alike tags: only the whole first subtag counts.
      {L"den-US", ""},
      {L"e", ""},
      {L"", ""},
      {L"-DE", ""},
      {L"d\u00e9-DE", ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tag \"" << std::wstring(c.tag) << "\"");
    EXPECT_EQ(supported_language(c.tag), c.expected);
  }
}

TEST(Language, FirstSupportedOfThePreferredListElseEnglish) {
  struct Case {
    std::vector<std::wstring> preferred;
    std::string_view expected;
  };
  // English is used only after the whole list fails: pt-PT alone gives en, but pt-PT followed by
  // es-ES gives es.
  const auto cases = std::to_array<Case>({
      {{L"de-AT", L"en-US"}, "de"},
      {{L"en-US", L"de-DE"}, "en"},
      {{L"nl-NL", L"fr-BE", L"de-DE"}, "fr"},
      {{L"pt-PT"}, "en"},
      {{L"pt-PT", L"es-ES"}, "es"},
      {{L"zh-TW", L"zh-CN"}, "zh-Hans"},
      {{L"zh-HK", L"ja-JP"}, "ja"},
      {{L"sv-SE", L"fi-FI"}, "en"},
      {{}, "en"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "first \"" << (c.preferred.empty() ? L"" : c.preferred.front()) << "\"");
    EXPECT_EQ(choose_language(c.preferred), c.expected);
  }
}

TEST(Language, EverySupportedTagMapsToItself) {
  for (std::string_view tag : SUPPORTED_LANGUAGES) {
    SCOPED_TRACE(std::string(tag));
    // Widening char by char is enough here because language tags are ASCII.
    EXPECT_EQ(supported_language(std::wstring(tag.begin(), tag.end())), tag);
  }
}

TEST(Language, TheSystemListsAtLeastOneWellFormedTag) {
  std::vector<std::wstring> preferred = win::preferred_ui_languages();
  ASSERT_FALSE(preferred.empty());
  for (const std::wstring& tag : preferred) {
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.find(L'\0'), std::wstring::npos);
  }
  EXPECT_EQ(user_language(), choose_language(preferred));
}

}  // namespace
}  // namespace setup
