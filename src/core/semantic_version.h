// Version texts: Semantic Versioning, the forms Windows programs write into their uninstall
// entries, and ordering two versions by precedence.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

struct Version {
  // Up to four numbers as digits without leading zeros ("" is zero), views into the parsed text;
  // a number that is not written is zero. Numbers of any length are kept whole.
  std::array<std::string_view, 4> numbers;
  std::string_view pre_release;  // after "-", a view into the parsed text; empty: a release
  // The build part after "+" takes no part in the order and is not kept.
};

// "major.minor.patch", then "-" and dot-separated identifiers, then "+" and build identifiers;
// numbers without leading zeros. Nothing for any other text (surrounding blanks included).
std::optional<Version> parse_version(std::string_view text);

// A version as Windows programs write it into an uninstall entry's DisplayVersion: surrounding
// white space, a leading "v" or "V", one to four dot-separated numbers (leading zeros allowed),
// and after exactly three a Semantic Versioning pre-release and build part. Nothing for any
// other text (empty, free text).
std::optional<Version> read_display_version(std::string_view text);

// Below zero when `a` comes before `b`, zero when both have the same precedence, above zero when
// `a` is newer. Numbers by value, whatever their length; a pre-release comes before its release;
// its identifiers are compared one by one, numbers by value and below words, words in ASCII order.
int compare_versions(const Version& a, const Version& b);

// The order of the entry's `installed` text (read by read_display_version) against `own` (a
// Semantic Versioning text), as compare_versions gives it; nothing when either does not read.
std::optional<int> compare_installed(std::string_view installed, std::string_view own);

// Whether installing `own` over the entry's `installed` text would go back to an older version:
// only when both read and `installed` is newer. A text that does not read counts as older, so a
// damaged entry is repaired.
inline bool is_downgrade(std::string_view installed, std::string_view own) {
  return compare_installed(installed, own).value_or(0) > 0;
}

// Whether the entry's `installed` text names the same version as `own` or a newer one; a text
// that does not read counts as older.
inline bool is_same_or_newer(std::string_view installed, std::string_view own) {
  return compare_installed(installed, own).value_or(-1) >= 0;
}

// "A newer Vorlen (<installed>) is already installed. Nothing was changed."
std::string newer_installed_text(std::string_view installed);

}  // namespace setup
