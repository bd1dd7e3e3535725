// The Start-menu and desktop shortcuts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/setup_error.h"
#include "install/layout.h"

namespace setup {

// start_menu_dir + "Vorlen.lnk".
std::wstring start_menu_shortcut_path(std::wstring_view start_menu_dir);

// desktop_dir + "Vorlen.lnk", or nothing when the layout has no desktop folder.
std::optional<std::wstring> desktop_shortcut_path(const InstallLayout& layout);

// Writes (or overwrites) a shell link to `target`; errors of the I/O or system kind. Joins the
// calling thread to a COM apartment for the time of the call (within the thread's own, if any) and
// leaves the thread as it was on every path.
Result<> create_shortcut(std::wstring_view target, std::wstring_view link);

}  // namespace setup
