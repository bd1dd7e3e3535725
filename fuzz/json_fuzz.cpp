// Fuzzes the program's JSON against nlohmann/json as the reference: both accept the same
// documents and write them back byte for byte alike; strings and doubles are written alike. The
// one bound of the program's parser (nesting deeper than MAX_JSON_DEPTH) is left out, and where
// the reference stops reading at a NUL byte (taking "1\0x" as 1), the program refuses the text.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/json.h"

namespace {

using Reference = nlohmann::ordered_json;

std::string reference_dump(const Reference& value) {
  return value.dump(-1, ' ', false, Reference::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (setup::json_quote(bytes) != reference_dump(Reference(std::string(bytes)))) std::abort();
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    if (setup::json_number(value) != reference_dump(Reference(value))) std::abort();
  }
  size_t brackets =
      std::count(bytes.begin(), bytes.end(), '[') + std::count(bytes.begin(), bytes.end(), '{');
  if (brackets > static_cast<size_t>(setup::MAX_JSON_DEPTH)) return 0;
  std::optional<setup::JsonValue> ours = setup::parse_json(bytes);
  if (bytes.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  Reference reference = Reference::parse(bytes, nullptr, false);
  if (ours.has_value() == reference.is_discarded()) std::abort();
  if (ours && ours->dump() != reference_dump(reference)) std::abort();
  return 0;
}
