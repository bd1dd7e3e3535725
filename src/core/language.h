// The page's language: the first of the user's display languages that the setup has, else English.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace setup {

// The languages the page and the setup's own texts come in; English first.
inline constexpr std::array<std::string_view, 11> SUPPORTED_LANGUAGES = {
    "en", "zh-Hans", "ru", "es", "pt-BR", "de", "ja", "fr", "pl", "ko", "tr"};

inline constexpr std::string_view DEFAULT_LANGUAGE = "en";

// The supported tag that a display language stands for ("de-AT" gives "de", "zh-CN" and
// "zh-Hans-HK" give "zh-Hans", "pt-BR" gives "pt-BR"), or empty when the setup has none for it
// ("pt-PT", "zh-TW", "nl-NL"). Letter case and "_" for "-" do not matter.
std::string_view supported_language(std::wstring_view tag);

// The first supported tag among `preferred` (most wanted first), else DEFAULT_LANGUAGE.
std::string_view choose_language(std::span<const std::wstring> preferred);

// choose_language over the user's Windows display languages.
std::string_view user_language();

}  // namespace setup
