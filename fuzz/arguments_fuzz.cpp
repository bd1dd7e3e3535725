// Fuzzes the decoding of command arguments: the body as JSON, then both options records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto arguments = setup::parse_arguments("install", body);
  if (!arguments) {
    if (arguments.error().empty()) std::abort();
    return 0;
  }
  if (!arguments->is_object()) std::abort();
  auto install = setup::decode_install_options(*arguments);
  if (!install && install.error().find("`install`") == std::string::npos) std::abort();
  auto uninstall = setup::decode_uninstall_options(*arguments);
  if (!uninstall && uninstall.error().find("`uninstall`") == std::string::npos) std::abort();
  // A decoded record means the member was there and was a boolean.
  if (install) {
    const setup::JsonValue* options = arguments->find("options");
    const setup::JsonValue* value = options ? options->find("desktopShortcut") : nullptr;
    if (value == nullptr || !value->is_boolean() || value->as_bool() != install->desktop_shortcut) {
      std::abort();
    }
  }
  return 0;
}
