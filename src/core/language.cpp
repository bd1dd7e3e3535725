// Matching display languages to the setup's languages by their subtags.
#include "core/language.h"

#include <vector>

#include "win/ui_languages.h"

namespace setup {
namespace {

// The tag lowered, with "_" as "-", or empty when it holds a character outside ASCII.
std::string lowered(std::wstring_view tag) {
  std::string text;
  for (wchar_t ch : tag) {
    if (ch >= 0x80) return {};
    const char c = static_cast<char>(ch == L'_' ? L'-' : ch);
    text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return text;
}

// Whether one of the subtags after the language is `wanted` ("zh-hans-cn": "hans" and "cn").
bool has_subtag(std::string_view tag, std::string_view wanted) {
  for (size_t at = tag.find('-'); at != std::string_view::npos; at = tag.find('-', at + 1)) {
    const std::string_view rest = tag.substr(at + 1);
    if (rest.substr(0, rest.find('-')) == wanted) return true;
  }
  return false;
}

// Chinese: the simplified script, or a region that writes it; traditional Chinese is not had.
std::string_view chinese(std::string_view tag) {
  if (has_subtag(tag, "hans")) return "zh-Hans";
  if (has_subtag(tag, "hant")) return {};
  if (tag.find('-') == std::string_view::npos || has_subtag(tag, "cn") || has_subtag(tag, "sg") ||
      has_subtag(tag, "my")) {
    return "zh-Hans";
  }
  return {};
}

}  // namespace

std::string_view supported_language(std::wstring_view tag) {
  const std::string lowered_tag = lowered(tag);
  const std::string_view text = lowered_tag;
  const std::string_view language = text.substr(0, text.find('-'));
  if (language.empty()) return {};
  if (language == "zh") return chinese(text);
  // Brazilian Portuguese only: European Portuguese readers get English rather than it.
  if (language == "pt") return has_subtag(text, "br") ? "pt-BR" : std::string_view();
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
