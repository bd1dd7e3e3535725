// The usage text that "/?", "-h" and "--help" show: the switches and the exit codes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace setup {

// Whether an argument after the program asks for the usage text: "/?", "-h" or "--help"
// (ASCII letter case ignored).
bool asks_for_usage(std::span<const std::wstring> args);

// The text (ASCII), lines ended by "\r\n".
std::string_view usage_text();

// Writes the text to the standard output when the starter gave one, else to the console of the
// starting process when it has one, else shows it in a message box.
void show_usage();

}  // namespace setup
