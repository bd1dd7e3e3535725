// Reading the command line and choosing the mode: pure rules.
#include "lib/launch.h"

#include "paths.h"
#include "win/text.h"

namespace setup {

// Arguments become flags and flags become one mode; the --relocated switch that
// relocated_command_line writes is read back by parse_launch_flags, which is how run knows not to
// relocate the copy a second time.
std::string_view mode_name(SetupMode mode) {
  switch (mode) {
    case SetupMode::install: return "install";
    case SetupMode::update: return "update";
    case SetupMode::uninstall: return "uninstall";
  }
  return "install";
}

LaunchFlags parse_launch_flags(std::span<const std::wstring> args) {
  LaunchFlags flags;
  if (args.empty()) return flags;
  // The program's own file name acts as a switch: started as Uninstall.exe, it uninstalls with no
  // argument given.
  flags.uninstall = win::equals_ascii_ci(file_stem(args.front()), L"uninstall");
  for (const std::wstring& arg : args.subspan(1)) {
    std::wstring lowered = win::ascii_lower(arg);
    if (lowered == L"--uninstall") flags.uninstall = true;
    if (lowered == L"--update") flags.update = true;
    if (lowered == L"--relocated") flags.relocated = true;
  }
  return flags;
}

SetupMode setup_mode(LaunchFlags flags) {
  if (flags.uninstall) return SetupMode::uninstall;
  if (flags.update) return SetupMode::update;
  return SetupMode::install;
}

std::wstring relocated_copy_name(uint32_t process_id) {
  return L"vorlen-uninstall-" + win::decimal_text(process_id) + L".exe";
}

std::wstring relocated_command_line(std::wstring_view program) {
  // Quotes keep a path with spaces as one argument. --uninstall must be spelled out because a copy
  // named vorlen-uninstall-42.exe no longer has the bare stem that selects it.
  return L"\"" + std::wstring(program) + L"\" --uninstall --relocated";
}

bool is_same_folder_text(std::wstring_view a, std::wstring_view b) {
  return win::equals_ascii_ci(win::display_form(a), win::display_form(b));
}

}  // namespace setup
