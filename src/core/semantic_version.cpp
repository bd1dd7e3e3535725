// Semantic Versioning 2.0.0: the grammar and the precedence rule.
#include "core/semantic_version.h"

namespace setup {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  for (char c : identifier) {
    if (!is_digit(c)) return false;
  }
  return !identifier.empty();
}

// A number with no leading zero that fits in 64 bits.
std::optional<unsigned long long> parse_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  constexpr unsigned long long LARGEST = ~0ull;
  unsigned long long value = 0;
  for (char c : text) {
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (LARGEST - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release without a
// leading zero.
bool are_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (numbers_without_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int compare_numbers(unsigned long long a, unsigned long long b) { return a < b ? -1 : a > b; }

int compare_identifier(std::string_view a, std::string_view b) {
  bool a_number = is_numeric(a);
  bool b_number = is_numeric(b);
  if (a_number != b_number) return a_number ? -1 : 1;
  // Digit strings without leading zeros: the longer one is the larger number.
  if (a_number && a.size() != b.size()) return compare_numbers(a.size(), b.size());
  int order = a.compare(b);
  return (order > 0) - (order < 0);
}

std::string_view next_identifier(std::string_view& rest) {
  size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return part;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  size_t plus = text.find('+');
  if (plus != std::string_view::npos && !are_identifiers(text.substr(plus + 1), false)) {
    return std::nullopt;
  }
  std::string_view core = text.substr(0, plus);
  size_t dash = core.find('-');
  std::string_view pre_release;
  if (dash != std::string_view::npos) {
    pre_release = core.substr(dash + 1);
    if (!are_identifiers(pre_release, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  size_t first = core.find('.');
  size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(core.substr(0, first));
  auto minor = parse_number(core.substr(first + 1, second - first - 1));
  auto patch = parse_number(core.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch, pre_release};
}

int compare_versions(const Version& a, const Version& b) {
  if (int order = compare_numbers(a.major, b.major)) return order;
  if (int order = compare_numbers(a.minor, b.minor)) return order;
  if (int order = compare_numbers(a.patch, b.patch)) return order;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return compare_numbers(a.pre_release.empty(), b.pre_release.empty());
  }
  std::string_view rest_a = a.pre_release;
  std::string_view rest_b = b.pre_release;
  while (!rest_a.empty() && !rest_b.empty()) {
    if (int order = compare_identifier(next_identifier(rest_a), next_identifier(rest_b))) {
      return order;
    }
  }
  // A longer set of identifiers comes after a shorter one that it begins with.
  return compare_numbers(!rest_a.empty(), !rest_b.empty());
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
