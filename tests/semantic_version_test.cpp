// Semantic Versioning text: what parses, the precedence order and the downgrade rule.
#include "core/semantic_version.h"

#include <array>

#include "support/test_support.h"

namespace setup {
namespace {

// The numbers as the version keeps them: digits without leading zeros, "" for zero.
std::string numbers_text(const Version& version) {
  std::string text;
  for (std::string_view number : version.numbers) {
    text += text.empty() ? "" : ".";
    text += number.empty() ? "0" : std::string(number);
  }
  return text;
}

TEST(SemanticVersion, ParsesTheGrammarAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* numbers;  // nothing: refused
    const char* pre_release;
  };
  const auto cases = std::to_array<Case>({
      {"0.1.0", "0.1.0.0", ""},
      {"1.4.2", "1.4.2.0", ""},
      {"10.20.30", "10.20.30.0", ""},
      {"1.0.0-alpha", "1.0.0.0", "alpha"},
      {"1.0.0-alpha.1", "1.0.0.0", "alpha.1"},
      {"1.0.0-0.3.7", "1.0.0.0", "0.3.7"},
      {"1.0.0-x-y-z.--", "1.0.0.0", "x-y-z.--"},
      {"1.0.0-rc.1+build.1", "1.0.0.0", "rc.1"},
      {"1.0.0+20130313144700", "1.0.0.0", ""},
      {"1.0.0+0.build.007", "1.0.0.0", ""},  // build numbers may lead with zeros
      {"18446744073709551615.0.0", "18446744073709551615.0.0.0", ""},
      {"18446744073709551616.0.0", "18446744073709551616.0.0.0", ""},  // above 64 bits
      {"99999999999999999999.0.0", "99999999999999999999.0.0.0", ""},
      {"", nullptr, ""},
      {"1", nullptr, ""},
      {"1.2", nullptr, ""},
      {"1.2.3.4", nullptr, ""},
      {"01.2.3", nullptr, ""},
      {"1.02.3", nullptr, ""},
      {"1.2.03", nullptr, ""},
      {"v1.2.3", nullptr, ""},
      {" 1.2.3", nullptr, ""},
      {"1.2.3 ", nullptr, ""},
      {"1.2.3-", nullptr, ""},
      {"1.2.3+", nullptr, ""},
      {"1.2.3-01", nullptr, ""},
      {"1.2.3-a..b", nullptr, ""},
      {"1.2.3-a_b", nullptr, ""},
      {"1.2.3+a+b", nullptr, ""},
      {"1.-2.3", nullptr, ""},
      {"1..3", nullptr, ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Version> version = parse_version(c.text);
    ASSERT_EQ(version.has_value(), c.numbers != nullptr);
    if (!version) continue;
    EXPECT_EQ(numbers_text(*version), c.numbers);
    EXPECT_EQ(version->pre_release, c.pre_release);
  }
}

// What Windows programs write into DisplayVersion: the looser forms, and what none of them reads.
TEST(SemanticVersion, ReadsTheFormsOfAnUninstallEntry) {
  struct Case {
    const char* text;
    const char* numbers;  // nothing: not a version (counts as older)
    const char* pre_release;
  };
  const auto cases = std::to_array<Case>({
      {"2.0.0", "2.0.0.0", ""},
      {"2.0.0.0", "2.0.0.0", ""},
      {"2.0", "2.0.0.0", ""},
      {"2", "2.0.0.0", ""},
      {"v2.0.0", "2.0.0.0", ""},
      {"V2.0.0.1", "2.0.0.1", ""},
      {" 2.0.0", "2.0.0.0", ""},
      {"\t2.0.0 \r\n", "2.0.0.0", ""},
      {"1.02.003.0004", "1.2.3.4", ""},
      {"00.0.0", "0.0.0.0", ""},
      {"2.0.0-rc.1", "2.0.0.0", "rc.1"},
      {" v2.0.0-beta.2+build.7 ", "2.0.0.0", "beta.2"},
      {"99999999999999999999.0.0", "99999999999999999999.0.0.0", ""},
      {"", nullptr, ""},
      {"   ", nullptr, ""},
      {"latest", nullptr, ""},
      {"version 2.0", nullptr, ""},
      {"v", nullptr, ""},
      {"vv2.0", nullptr, ""},
      {"2.0.0.0.0", nullptr, ""},
      {"2.0-rc.1", nullptr, ""},  // a pre-release comes after the third number only
      {"2.0.0.0-rc.1", nullptr, ""},
      {"2.0.0-", nullptr, ""},
      {"2..0", nullptr, ""},
      {"2.0.", nullptr, ""},
      {"2.0 0", nullptr, ""},
      {"9.9.9\n1.0.0", nullptr, ""},
      {"-2.0.0", nullptr, ""},
      {"2.0.0 (x64)", nullptr, ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Version> version = read_display_version(c.text);
    ASSERT_EQ(version.has_value(), c.numbers != nullptr);
    if (!version) continue;
    EXPECT_EQ(numbers_text(*version), c.numbers);
    EXPECT_EQ(version->pre_release, c.pre_release);
  }
}

int order(const char* a, const char* b) {
  return compare_versions(*parse_version(a), *parse_version(b));
}

// The example chain of semver.org, each before the next, and the rules it leaves out.
TEST(SemanticVersion, OrdersByPrecedence) {
  const auto chain = std::to_array<const char*>({
      "0.9.99",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.2.0",
      "1.10.0",
      "2.0.0",
      "10.0.0",
  });
  for (size_t i = 0; i < chain.size(); ++i) {
    for (size_t j = 0; j < chain.size(); ++j) {
      SCOPED_TRACE(std::string(chain[i]) + " against " + chain[j]);
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(order(chain[i], chain[j]), expected);
    }
  }
  EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), 0);  // the build part takes no part
  EXPECT_EQ(order("1.0.0-rc.1+a", "1.0.0-rc.1"), 0);
  EXPECT_EQ(order("1.0.0-2", "1.0.0-10"), -1);   // numbers by value, not as text
  EXPECT_EQ(order("1.0.0-999", "1.0.0-a"), -1);  // numbers before words
  EXPECT_EQ(order("1.0.0-B", "1.0.0-a"), -1);    // words in ASCII order
  EXPECT_EQ(order("18446744073709551615.0.0", "18446744073709551614.0.0"), 1);
  // Numbers by value whatever their length, not cut at 64 bits.
  EXPECT_EQ(order("99999999999999999999.0.0", "18446744073709551615.0.0"), 1);
  EXPECT_EQ(order("18446744073709551616.0.0", "18446744073709551615.0.0"), 1);
  EXPECT_EQ(order("1.123456789012345678901.0", "1.99999999999999999999.0"), 1);
}

TEST(SemanticVersion, ADowngradeNeedsTwoVersionsAndANewerInstalledOne) {
  struct Case {
    const char* installed;
    const char* own;
    bool downgrade;
  };
  const auto cases = std::to_array<Case>({
      {"9.9.9", "0.1.0", true},
      {"0.1.1", "0.1.0", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"0.1.0", "0.1.0", false},
      {"0.1.0+build.5", "0.1.0", false},
      {"0.1.0-rc.1", "0.1.0", false},
      {"0.0.9", "0.1.0", false},
      // The forms Windows programs write, each newer and older than the running 1.4.2.
      {"2.0.0.0", "1.4.2", true},
      {"1.0.0.0", "1.4.2", false},
      {"1.4.2.0", "1.4.2", false},  // the same version
      {"1.4.2.1", "1.4.2", true},   // a fourth number above zero is newer
      {"2.0", "1.4.2", true},
      {"1.4", "1.4.2", false},
      {"2", "1.4.2", true},
      {"v2.0.0", "1.4.2", true},
      {"v1.0.0", "1.4.2", false},
      {" 2.0.0", "1.4.2", true},
      {" 1.0.0 ", "1.4.2", false},
      {"99999999999999999999.0.0", "1.4.2", true},
      {"99999999999999999999.0.0", "99999999999999999999.0.1", false},
      {"18446744073709551615.0.0", "1.4.2", true},
      {"18446744073709551615.0.0", "99999999999999999999.0.0", false},
      {"99999999999999999999.0.0", "18446744073709551615.0.0", true},
      {"2.0.0-rc.1", "1.4.2", true},
      {"2.0.0-rc.1", "2.0.0", false},
      {"1.04.2", "1.4.2", false},  // leading zeros: the same number
      {"1.04.3", "1.4.2", true},
      // What none of the forms reads counts as older: it is repaired.
      {"", "0.1.0", false},
      {"   ", "0.1.0", false},
      {"latest", "0.1.0", false},
      {"9.9.9.9.9", "0.1.0", false},
      {"9.9-rc.1", "0.1.0", false},
      {"9.9.9\n1.0.0", "0.1.0", false},
      {"9.9.9", "not a version", false},
      {"9.9.9", "v1.0.0", false},  // the running version is a Semantic Versioning text
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " installed, " + c.own + " running");
    EXPECT_EQ(is_downgrade(c.installed, c.own), c.downgrade);
  }
  // The sign-in run's rule beside it: the same version or a newer one is left alone.
  const auto same_or_newer = std::to_array<Case>({
      {"1.4.2", "1.4.2", true},
      {"1.4.2.0", "1.4.2", true},
      {" v1.4.2", "1.4.2", true},
      {"1.4.2+other", "1.4.2", true},
      {"2.0", "1.4.2", true},
      {"1.4.1", "1.4.2", false},
      {"1.4.2-rc.1", "1.4.2", false},
      {"", "1.4.2", false},
      {"free text", "1.4.2", false},
      {"1.4.2", "not a version", false},
  });
  for (const Case& c : same_or_newer) {
    SCOPED_TRACE(std::string(c.installed) + " installed, same or newer than " + c.own);
    EXPECT_EQ(is_same_or_newer(c.installed, c.own), c.downgrade);
  }
  EXPECT_EQ(newer_installed_text("9.9.9"),
            "A newer Vorlen (9.9.9) is already installed. Nothing was changed.");
}

}  // namespace
}  // namespace setup
