// The English texts that the setup takes from the page's English table, and their filling.
#include "core/english_texts.h"

#include <gtest/gtest.h>

#include <array>

namespace setup {
namespace {

// Reads texts from the English table by key, fills the names in braces with the given values, and
// compares the results with whole expected sentences. Every row calls english() while the array is
// built, so the loop below only compares finished strings. An unknown key gives an empty string,
// while a known text whose value was not given keeps its placeholder.
TEST(EnglishTexts, EachKeyGivesThePagesEnglishTextWithItsValuesFilledIn) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const auto cases = std::to_array<Case>({
      {"a step", english("failBackup"), "The installed Vorlen could not be backed up"},
      {"a reason with its values",
       english("whyInUse", {{"step", "S"}, {"file", "C:\\V\\uninstall.exe"}, {"holder", "Clip"}}),
       "S: C:\\V\\uninstall.exe is in use by Clip. Close that program, then try again."},
      {"a value that holds braces is put in as it is",
       english("itemNewFile", {{"path", "C:\\{file}"}}), "new file C:\\{file}"},
      {"a name without a value stays", english("itemNewFile"), "new file {path}"},
      {"the table's first key", english("changed", {{"items", "x"}}), "Changed: x."},
      {"the table's last key", english("whyPathTooLong", {{"step", "S"}, {"file", "F"}}),
       "S: the path F is too long for Windows."},
      {"a key the table does not have", english("noSuchText", {{"path", "x"}}), ""},
      {"a key's beginning", english("fail"), ""},
      {"a text is no key", english("new file {path}"), ""},
      {"a key the setup does not share", english("installButton"), ""},
  });
  for (const Case& c : cases) {
    // Names the row in a failure; the rows after it still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace setup
