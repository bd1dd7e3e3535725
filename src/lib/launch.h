// Launch mode and relocation: the first code that runs after process start-up.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/setup_state.h"

namespace setup {

// Reads the program path (first element, may be absent) and the arguments.
LaunchFlags parse_launch_flags(std::span<const std::wstring> args);

// uninstall wins over update; install otherwise.
SetupMode setup_mode(LaunchFlags flags);

// "vorlen-uninstall-<pid>.exe".
std::wstring relocated_copy_name(uint32_t process_id);

// The relocated copy's command line: the program in quotes, then --uninstall --relocated.
std::wstring relocated_command_line(std::wstring_view program);

// Whether two folders are the same as text: same length, equal after folding A to Z.
bool is_same_folder_text(std::wstring_view a, std::wstring_view b);

// Copies an uninstaller running from the install folder to the temporary folder and starts
// the copy; true when the caller must end at once. Every failure gives false, silently.
bool relocate_uninstaller();

// The program's whole life after start-up; returns the exit code.
int run(std::span<const std::wstring> args);

}  // namespace setup
