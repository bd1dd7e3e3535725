// Version texts: the Semantic Versioning grammar, Windows' looser forms and the precedence rule.
#include "core/semantic_version.h"

#include <algorithm>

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

int compare_numbers(size_t a, size_t b) { return (a > b) - (a < b); }

// Digit strings without leading zeros: the longer one is the larger number.
int compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return compare_numbers(a.size(), b.size());
  return sign(a.compare(b));
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool a_number = is_numeric(a);
  bool b_number = is_numeric(b);
  if (a_number != b_number) return a_number ? -1 : 1;
  if (a_number) return compare_digits(a, b);
  return sign(a.compare(b));
}

struct Grammar {
  size_t fewest_numbers;
  size_t most_numbers;
  bool leading_zeros;
};

// The numbers, then after exactly three an optional pre-release and build part.
std::optional<Version> parse(std::string_view text, const Grammar& grammar) {
  bool has_build = false;
  bool has_pre_release = false;
  std::string_view core = split(text, '+', has_build);
  if (has_build && !are_identifiers(text, false)) return std::nullopt;
  Version version;
  std::string_view numbers = split(core, '-', has_pre_release);
  if (has_pre_release && !are_identifiers(core, true)) return std::nullopt;
  version.pre_release = core;
  size_t count = 0;
  for (bool more = true; more; ++count) {
    std::string_view number = split(numbers, '.', more);
    if (count == grammar.most_numbers || !is_numeric(number)) return std::nullopt;
    if (number.size() > 1 && number[0] == '0' && !grammar.leading_zeros) return std::nullopt;
    version.numbers[count] = number.substr(std::min(number.find_first_not_of('0'), number.size()));
  }
  if (count < grammar.fewest_numbers) return std::nullopt;
  if ((has_build || has_pre_release) && count != 3) return std::nullopt;
  return version;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  return parse(text, {.fewest_numbers = 3, .most_numbers = 3, .leading_zeros = false});
}

std::optional<Version> read_display_version(std::string_view text) {
  constexpr std::string_view white_space = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(white_space) + 1 - first);
  if (text.front() == 'v' || text.front() == 'V') text.remove_prefix(1);
  return parse(text, {.fewest_numbers = 1, .most_numbers = 4, .leading_zeros = true});
}

int compare_versions(const Version& a, const Version& b) {
  for (size_t i = 0; i < a.numbers.size(); ++i) {
    if (int order = compare_digits(a.numbers[i], b.numbers[i])) return order;
  }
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

std::optional<int> compare_installed(std::string_view installed, std::string_view own) {
  std::optional<Version> installed_version = read_display_version(installed);
  std::optional<Version> own_version = parse_version(own);
  if (!installed_version || !own_version) return std::nullopt;
  return compare_versions(*installed_version, *own_version);
}

std::string newer_installed_text(std::string_view installed) {
  std::string text = "A newer Vorlen (";
  text += installed;
  text += ") is already installed. Nothing was changed.";
  return text;
}

}  // namespace setup
