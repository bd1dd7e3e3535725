// Semantic Versioning 2.0.0: the grammar and the precedence rule.
#include "core/semantic_version.h"

namespace setup {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_numeric(std::string_view identifier) {
  for (char c : identifier) {
    if (!is_digit(c)) return false;
  }
  return !identifier.empty();
}

int sign(long long value) { return (value > 0) - (value < 0); }

// The part of `rest` before its first `separator` (all of it when there is none); `rest` keeps
// what follows. `found` tells whether there was a separator.
std::string_view split(std::string_view& rest, char separator, bool& found) {
  size_t at = rest.find(separator);
  found = at != std::string_view::npos;
  std::string_view part = rest.substr(0, at);
  rest = found ? rest.substr(at + 1) : std::string_view();
  return part;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release without a
// leading zero.
bool are_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  bool more = true;
  while (more) {
    std::string_view part = split(text, '.', more);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') {
        return false;
      }
    }
    if (numbers_without_leading_zero && part.size() > 1 && part[0] == '0' && is_numeric(part)) {
      return false;
    }
  }
  return true;
}

// A number with no leading zero that fits in 64 bits, into `value`.
bool parse_number(std::string_view text, unsigned long long& value) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (~0ull - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

int compare_numbers(unsigned long long a, unsigned long long b) { return (a > b) - (a < b); }

int compare_identifier(std::string_view a, std::string_view b) {
  bool a_number = is_numeric(a);
  bool b_number = is_numeric(b);
  if (a_number != b_number) return a_number ? -1 : 1;
  // Digit strings without leading zeros: the longer one is the larger number.
  if (a_number && a.size() != b.size()) return compare_numbers(a.size(), b.size());
  return sign(a.compare(b));
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  bool has_build = false;
  bool has_pre_release = false;
  std::string_view core = split(text, '+', has_build);
  if (has_build && !are_identifiers(text, false)) return std::nullopt;
  Version version;
  std::string_view numbers = split(core, '-', has_pre_release);
  if (has_pre_release && !are_identifiers(core, true)) return std::nullopt;
  version.pre_release = core;
  bool more = true;
  for (unsigned long long* number : {&version.major, &version.minor, &version.patch}) {
    if (!more || !parse_number(split(numbers, '.', more), *number)) return std::nullopt;
  }
  if (more) return std::nullopt;
  return version;
}

int compare_versions(const Version& a, const Version& b) {
  if (int order = compare_numbers(a.major, b.major)) return order;
  if (int order = compare_numbers(a.minor, b.minor)) return order;
  if (int order = compare_numbers(a.patch, b.patch)) return order;
  // A release comes after its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return compare_numbers(a.pre_release.empty(), b.pre_release.empty());
  }
  std::string_view rest_a = a.pre_release;
  std::string_view rest_b = b.pre_release;
  bool more_a = true;
  bool more_b = true;
  while (more_a && more_b) {
    if (int order = compare_identifier(split(rest_a, '.', more_a), split(rest_b, '.', more_b))) {
      return order;
    }
  }
  // A longer set of identifiers comes after a shorter one that it begins with.
  return compare_numbers(more_a, more_b);
}

bool is_downgrade(std::string_view installed, std::string_view own) {
  std::optional<Version> installed_version = parse_version(installed);
  std::optional<Version> own_version = parse_version(own);
  return installed_version && own_version && compare_versions(*installed_version, *own_version) > 0;
}

std::string newer_installed_text(std::string_view installed) {
  std::string text = "A newer Vorlen (";
  text += installed;
  text += ") is already installed. Nothing was changed.";
  return text;
}

}  // namespace setup
