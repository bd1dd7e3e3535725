// Decoding of the command arguments that cross from the page: the options records.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/records.h"

namespace setup {

// Reads the request body as the argument object: empty is {}, otherwise it must be a JSON
// object (a key written twice counts once, with its later value). The error is a text.
std::expected<nlohmann::ordered_json, std::string> parse_arguments(std::string_view command,
                                                                   std::string_view body);

// The "options" member of `install`'s arguments; extra members are ignored. The error names the
// argument, the command and the reason ("missing field `desktopShortcut`").
std::expected<InstallOptions, std::string> decode_install_options(
    const nlohmann::ordered_json& arguments);

// The same for `uninstall` ("removeClips", "removeSettings").
std::expected<UninstallOptions, std::string> decode_uninstall_options(
    const nlohmann::ordered_json& arguments);

}  // namespace setup
