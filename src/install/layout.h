// Every folder, file and registry key that installing and uninstalling work on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/product.h"
#include "core/setup_error.h"

namespace setup {

struct InstallLayout {
  std::wstring install_dir;
  std::wstring start_menu_dir;
  std::wstring settings_dir;
  std::wstring local_data_dir;
  std::wstring default_clips_dir;
  std::optional<std::wstring> desktop_dir;
};

enum class KnownFolder { RoamingAppData, LocalAppData, Videos, Profile, Desktop };

// Where the layout reads from; the system's by default, replaceable in tests.
struct LayoutSources {
  std::function<std::optional<std::wstring>(KnownFolder)> known_folder;
  std::function<std::optional<std::wstring>(std::wstring_view)> environment_variable;
};

// The known folders (SHGetKnownFolderPath) and the process environment.
LayoutSources system_layout_sources();

// LOCALAPPDATA joined with the product folder name, or nothing when the variable is unset,
// empty or not an absolute path.
std::optional<std::wstring> locate_install_dir();
std::optional<std::wstring> locate_install_dir(const LayoutSources& sources);

// Derives the layout, creating nothing. Fails with "unknown path" for a missing known folder,
// "LOCALAPPDATA is not set." (unset or empty) and "LOCALAPPDATA is not an absolute path.",
// reporting the first failing source in the order Roaming AppData, Local AppData,
// LOCALAPPDATA, Videos/Profile.
Result<InstallLayout> resolve_layout();
Result<InstallLayout> resolve_layout(const LayoutSources& sources);

// Replaces the sources that resolve_layout() and locate_install_dir() use (nothing: the system).
void set_layout_sources_for_testing(std::optional<LayoutSources> sources);

}  // namespace setup
