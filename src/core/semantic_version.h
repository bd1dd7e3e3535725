// Semantic Versioning text: reading it and ordering two versions by precedence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setup {

struct Version {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::string_view pre_release;  // after "-", a view into the parsed text; empty: a release
  // The build part after "+" takes no part in the order and is not kept.
};

// "major.minor.patch", then "-" and dot-separated identifiers, then "+" and build identifiers;
// numbers without leading zeros. Nothing for any other text (surrounding blanks included).
std::optional<Version> parse_version(std::string_view text);

// Below zero when `a` comes before `b`, zero when both have the same precedence, above zero when
// `a` is newer. A pre-release comes before its release; its identifiers are compared one by one,
// numbers by value and below words, words in ASCII order.
int compare_versions(const Version& a, const Version& b);

// Whether installing `own` over the entry's `installed` text would go back to an older version:
// only when both parse and `installed` is newer. A text that does not parse counts as older.
bool is_downgrade(std::string_view installed, std::string_view own);

// "A newer Vorlen (<installed>) is already installed. Nothing was changed."
std::string newer_installed_text(std::string_view installed);

}  // namespace setup
