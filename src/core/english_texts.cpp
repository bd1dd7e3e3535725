// Filling the shared English texts.
#include "core/english_texts.h"

namespace setup {

std::string english(std::string_view key, std::initializer_list<TextValue> values) {
  const std::string_view text = english_text(key);
  std::string filled;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    const size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    filled += text.substr(at, open - at);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const TextValue* value = nullptr;
    for (const TextValue& candidate : values) {
      if (candidate.first == name) value = &candidate;
    }
    filled += value != nullptr ? value->second : text.substr(open, close - open + 1);
    at = close + 1;
  }
  filled += text.substr(std::min(at, text.size()));
  return filled;
}

}  // namespace setup
