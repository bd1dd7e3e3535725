// The setup's dialog texts in each language.
#include "core/setup_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/language.h"

namespace setup {
namespace {

// Pins the setup's dialog wording by asking no_browser_texts and finishing_texts for one language
// code at a time. The English strings are compared in full; the loops over SUPPORTED_LANGUAGES
// then hold each other language against the English result, so a text left untranslated fails.
// Codes outside that list must come back with the English texts. The tests share no state and can
// run in any order.
TEST(SetupTexts, NoBrowserDialogInEnglishAsBefore) {
  NoBrowserTexts texts = no_browser_texts("en");
  EXPECT_EQ(texts.title, L"Error");
  EXPECT_EQ(texts.not_found, L"Could not find a web browser to show Vorlen Setup.");
  EXPECT_EQ(texts.get_it, L"Make sure it is installed or download it from");
  EXPECT_EQ(texts.other_account,
            L"You may have it installed on another user account, but it is not available for "
            L"this one.");
}

TEST(SetupTexts, NoBrowserDialogInEveryLanguage) {
  const NoBrowserTexts english = no_browser_texts("en");
  for (std::string_view language : SUPPORTED_LANGUAGES) {
    SCOPED_TRACE(std::string(language));
    NoBrowserTexts texts = no_browser_texts(language);
    EXPECT_FALSE(texts.title.empty());
    EXPECT_NE(texts.not_found.find(L"Vorlen"), std::wstring_view::npos);
    EXPECT_FALSE(texts.get_it.empty());
    EXPECT_FALSE(texts.other_account.empty());
    // The title is left out of this comparison, so a language whose title is the same word as in
    // English still passes.
    if (language != "en") {
      EXPECT_NE(texts.not_found, english.not_found);
      EXPECT_NE(texts.get_it, english.get_it);
      EXPECT_NE(texts.other_account, english.other_account);
    }
  }
  EXPECT_EQ(no_browser_texts("de").title, L"Fehler");
  EXPECT_EQ(no_browser_texts("ja").title, L"エラー");
}

TEST(SetupTexts, AnUnknownLanguageGetsEnglish) {
  // Codes are matched as written: "DE" in capitals gets English although "de" has its own German
  // text.
  for (std::string_view language : {"", "nl", "pt", "DE", "zh"}) {
    SCOPED_TRACE(std::string(language));
    EXPECT_EQ(no_browser_texts(language).not_found, no_browser_texts("en").not_found);
  }
}

TEST(SetupTexts, FinishingWindowInEveryLanguage) {
  EXPECT_EQ(finishing_texts("en").title, L"Vorlen Setup");
  EXPECT_EQ(finishing_texts("en").finishing, L"Vorlen Setup is finishing\u2026");
  EXPECT_EQ(finishing_texts("de").finishing, L"Das Vorlen-Setup wird abgeschlossen\u2026");
  // The title is the page's window title in that language.
  EXPECT_EQ(finishing_texts("ja").title, L"Vorlen セットアップ");
  const FinishingTexts english = finishing_texts("en");
  for (std::string_view language : SUPPORTED_LANGUAGES) {
    SCOPED_TRACE(std::string(language));
    FinishingTexts texts = finishing_texts(language);
    EXPECT_NE(texts.title.find(L"Vorlen"), std::wstring_view::npos);
    // The ending is the single ellipsis character, so a translation that ends in three full stops
    // fails here.
    EXPECT_TRUE(texts.finishing.ends_with(L"\u2026"));
    // The texts are handed to the dialog as C strings.
    EXPECT_EQ(texts.finishing.data()[texts.finishing.size()], L'\0');
    if (language != "en") {
      EXPECT_NE(texts.title, english.title);
      EXPECT_NE(texts.finishing, english.finishing);
    }
  }
  // Capitals count here too: "JA" gives the English line, not the Japanese one.
  for (std::string_view language : {"", "nl", "JA"}) {
    EXPECT_EQ(finishing_texts(language).finishing, english.finishing);
  }
}

}  // namespace
}  // namespace setup
