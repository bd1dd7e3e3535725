// Fuzzes the settings reader against a whole-document JSON parser (nlohmann/json) as the
// reference: both must agree on the clips folder of every input, except where the reader's bounds
// apply (nesting deeper than it reads, a member longer than any path). The reference stops
// reading at a NUL byte (taking "{}\0x" as {}); a NUL byte is never valid JSON text, raw in a
// string or between tokens, so the reference is given that rule.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/paths.h"
#include "uninstall/user_data.h"
#include "win/text.h"

namespace {

// The reading as a parser that builds the whole document does it: strict UTF-8, one document, a
// top-level object with a non-empty string member that holds no NUL and is an absolute path.
std::optional<std::wstring> reference(std::string_view bytes) {
  if (!setup::win::try_utf8_to_wide(bytes)) return std::nullopt;
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto member = document.find(setup::OUTPUT_DIR_KEY);
  if (member == document.end() || !member->is_string()) return std::nullopt;
  const std::string& text = member->get_ref<const std::string&>();
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::wstring folder = setup::win::to_wide(text);
  if (!setup::is_absolute_path(folder)) return std::nullopt;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<std::wstring> read = setup::clips_dir_from_settings(bytes);
  // Fewer than 256 brackets cannot nest deeper than the reader reads.
  size_t brackets =
      std::count(bytes.begin(), bytes.end(), '[') + std::count(bytes.begin(), bytes.end(), '{');
  if (brackets >= 256) return 0;
  std::optional<std::wstring> expected = reference(bytes);
  if (expected && expected->size() > 32767) {
    if (read) std::abort();
    return 0;
  }
  if (read != expected) std::abort();
  return 0;
}
