// Semantic Versioning text: what parses, the precedence order and the downgrade rule.
#include "core/semantic_version.h"

#include <array>

#include "support/test_support.h"

namespace setup {
namespace {

TEST(SemanticVersion, ParsesTheGrammarAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool parses;
    unsigned long long major, minor, patch;
    const char* pre_release;
  };
  const auto cases = std::to_array<Case>({
      {"0.1.0", true, 0, 1, 0, ""},
      {"1.4.2", true, 1, 4, 2, ""},
      {"10.20.30", true, 10, 20, 30, ""},
      {"1.0.0-alpha", true, 1, 0, 0, "alpha"},
      {"1.0.0-alpha.1", true, 1, 0, 0, "alpha.1"},
      {"1.0.0-0.3.7", true, 1, 0, 0, "0.3.7"},
      {"1.0.0-x-y-z.--", true, 1, 0, 0, "x-y-z.--"},
      {"1.0.0-rc.1+build.1", true, 1, 0, 0, "rc.1"},
      {"1.0.0+20130313144700", true, 1, 0, 0, ""},
      {"1.0.0+0.build.007", true, 1, 0, 0, ""},  // build numbers may lead with zeros
      {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
      {"1", false, 0, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"01.2.3", false, 0, 0, 0, ""},
      {"1.02.3", false, 0, 0, 0, ""},
      {"1.2.03", false, 0, 0, 0, ""},
      {"v1.2.3", false, 0, 0, 0, ""},
      {" 1.2.3", false, 0, 0, 0, ""},
      {"1.2.3 ", false, 0, 0, 0, ""},
      {"1.2.3-", false, 0, 0, 0, ""},
      {"1.2.3+", false, 0, 0, 0, ""},
      {"1.2.3-01", false, 0, 0, 0, ""},
      {"1.2.3-a..b", false, 0, 0, 0, ""},
      {"1.2.3-a_b", false, 0, 0, 0, ""},
      {"1.2.3+a+b", false, 0, 0, 0, ""},
      {"1.-2.3", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {"18446744073709551616.0.0", false, 0, 0, 0, ""},  // above 64 bits
      {"99999999999999999999.0.0", false, 0, 0, 0, ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Version> version = parse_version(c.text);
    ASSERT_EQ(version.has_value(), c.parses);
    if (!version) continue;
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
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
      {"", "0.1.0", false},
      {"9.9", "0.1.0", false},  // a text that does not parse counts as older: it is repaired
      {"9.9.9\n1.0.0", "0.1.0", false},
      {"9.9.9", "not a version", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " installed, " + c.own + " running");
    EXPECT_EQ(is_downgrade(c.installed, c.own), c.downgrade);
  }
  EXPECT_EQ(newer_installed_text("9.9.9"),
            "A newer Vorlen (9.9.9) is already installed. Nothing was changed.");
}

}  // namespace
}  // namespace setup
