// Shortcut paths.
#include "install/shortcuts.h"

#include "core/paths.h"

namespace setup {
namespace {

// Builds both shortcut paths from one file name, so the Start-menu and desktop links match.
std::wstring shortcut_file_name() { return std::wstring(PRODUCT_NAME) + L".lnk"; }

}  // namespace

std::wstring start_menu_shortcut_path(std::wstring_view start_menu_dir) {
  return join_path(start_menu_dir, shortcut_file_name());
}

std::optional<std::wstring> desktop_shortcut_path(const InstallLayout& layout) {
  // Tested first, because dereferencing an empty optional is undefined.
  if (!layout.desktop_dir) return std::nullopt;
  return join_path(*layout.desktop_dir, shortcut_file_name());
}

}  // namespace setup
