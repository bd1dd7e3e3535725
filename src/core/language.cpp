// Matching display languages to the setup's languages by their subtags.
#include "core/language.h"

#include <vector>

#include "win/ui_languages.h"

namespace setup {
namespace {

// The subtags of a tag, lowered, split at "-" or "_".
std::vector<std::string> subtags(std::wstring_view tag) {
  std::vector<std::string> parts(1);
  for (wchar_t ch : tag) {
    if (ch == L'-' || ch == L'_') {
      parts.emplace_back();
    } else if (ch < 0x80) {
      parts.back() += static_cast<char>(ch >= L'A' && ch <= L'Z' ? ch - L'A' + L'a' : ch);
    } else {
      return {};
    }
  }
  return parts;
}

bool has_subtag(const std::vector<std::string>& parts, std::string_view wanted) {
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == wanted) return true;
  }
  return false;
}

// Chinese: the simplified script, or a region that writes it; traditional Chinese is not had.
std::string_view chinese(const std::vector<std::string>& parts) {
  if (has_subtag(parts, "hans")) return "zh-Hans";
  if (has_subtag(parts, "hant")) return {};
  if (parts.size() == 1 || has_subtag(parts, "cn") || has_subtag(parts, "sg") ||
      has_subtag(parts, "my")) {
    return "zh-Hans";
  }
  return {};
}

}  // namespace

std::string_view supported_language(std::wstring_view tag) {
  std::vector<std::string> parts = subtags(tag);
  if (parts.empty() || parts[0].empty()) return {};
  const std::string& language = parts[0];
  if (language == "zh") return chinese(parts);
  // Brazilian Portuguese only: European Portuguese readers get English rather than it.
  if (language == "pt") return has_subtag(parts, "br") ? "pt-BR" : std::string_view();
  for (std::string_view supported : SUPPORTED_LANGUAGES) {
    if (supported.find('-') == std::string_view::npos && supported == language) return supported;
  }
  return {};
}

std::string_view choose_language(std::span<const std::wstring> preferred) {
  for (const std::wstring& tag : preferred) {
    std::string_view supported = supported_language(tag);
    if (!supported.empty()) return supported;
  }
  return DEFAULT_LANGUAGE;
}

std::string_view user_language() {
  std::vector<std::wstring> preferred = win::preferred_ui_languages();
  return choose_language(preferred);
}

}  // namespace setup
