// The English texts that the setup shares with its page: one source, the page's English table
// (ui/src/i18n/en.ts), from which the build generates the table behind english_text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace setup {

// The English text of `key` ("failProgram", "whyInUse"), or empty when the table has none.
std::string_view english_text(std::string_view key);

// A value put into a text at its {name}.
using TextValue = std::pair<std::string_view, std::string_view>;

// The English text of `key` with each {name} replaced by its value; a {name} without a value
// stays as it is. Pure text work.
std::string english(std::string_view key, std::initializer_list<TextValue> values = {});

}  // namespace setup
