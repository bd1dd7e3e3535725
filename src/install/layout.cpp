// The install layout derived from the environment and the user's known folders.
#include "install/layout.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>

#include "core/paths.h"
#include "win/sync.h"
#include "win/system.h"
#include "win/unique.h"

namespace setup {
namespace {

// Works out where an install lives from two sources: the shell's known folders and the
// LOCALAPPDATA variable. Both are reached through LayoutSources, so the same derivation runs on
// the real system or on a test's replacements. The overloads without arguments take
// current_sources, which prefers the test's set; resolve_layout and locate_install_dir share
// install_dir_from, so they agree on the install folder. Nothing is created on disk.
const KNOWNFOLDERID& folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData: return FOLDERID_RoamingAppData;
    case KnownFolder::LocalAppData: return FOLDERID_LocalAppData;
    case KnownFolder::Videos: return FOLDERID_Videos;
    case KnownFolder::Profile: return FOLDERID_Profile;
    case KnownFolder::Desktop: return FOLDERID_Desktop;
  }
  return FOLDERID_Profile;
}

// Each folder found once: a run resolves the layout several times, and under Wine each lookup
// takes about half a millisecond (a dozen of them before the run's first line).
struct FoundFolders {
  win::Mutex mutex;
  std::wstring paths[static_cast<int>(KnownFolder::Desktop) + 1];  // empty: not found yet
};
// Never destroyed: a thread may resolve the layout while the process ends.
FoundFolders& found_folders = *new FoundFolders;

std::optional<std::wstring> system_known_folder(KnownFolder folder) {
  std::wstring& found = found_folders.paths[static_cast<int>(folder)];
  std::lock_guard lock(found_folders.mutex);
  if (found.empty()) {
    win::unique_cotaskmem_string path;
    if (FAILED(::SHGetKnownFolderPath(folder_id(folder), 0, nullptr, path.put())) || !path) {
      return std::nullopt;
    }
    found = path.get();
  }
  return found;
}

win::Mutex test_sources_mutex;
// Never destroyed: a thread may resolve the layout while the process ends.
std::optional<LayoutSources>& test_sources = *new std::optional<LayoutSources>;

// Returns a copy made under the lock, so the folder and environment lookups run after it is
// released and a concurrent replacement cannot change a set in use.
LayoutSources current_sources() {
  std::lock_guard lock(test_sources_mutex);
  return test_sources ? *test_sources : system_layout_sources();
}

SetupError unknown_path() { return SetupError::shell("unknown path"); }

// An empty or relative value would put the install folder wherever the setup was started (or
// at the root of the current drive), and the uninstall would delete there.
Result<std::wstring> install_dir_from(const LayoutSources& sources) {
  std::optional<std::wstring> local_app_data = sources.environment_variable(L"LOCALAPPDATA");
  if (!local_app_data || local_app_data->empty()) {
    return SetupError::message("LOCALAPPDATA is not set.").with_text_key("localAppDataUnset");
  }
  if (!is_absolute_path(*local_app_data)) {
    return SetupError::message("LOCALAPPDATA is not an absolute path.")
        .with_text_key("localAppDataRelative");
  }
  return join_path(*local_app_data, PRODUCT_NAME);
}

}  // namespace

LayoutSources system_layout_sources() {
  return {system_known_folder, win::try_environment_variable};
}

// Drops the reason: an unset, empty or relative variable all give nothing. Callers that must
// report why use resolve_layout.
std::optional<std::wstring> locate_install_dir(const LayoutSources& sources) {
  Result<std::wstring> install_dir = install_dir_from(sources);
  if (!install_dir) return std::nullopt;
  return std::move(*install_dir);
}

std::optional<std::wstring> locate_install_dir() { return locate_install_dir(current_sources()); }

// The order of the lookups decides which error is reported when several sources fail.
Result<InstallLayout> resolve_layout(const LayoutSources& sources) {
  std::optional<std::wstring> roaming = sources.known_folder(KnownFolder::RoamingAppData);
  if (!roaming) return unknown_path();
  std::optional<std::wstring> local = sources.known_folder(KnownFolder::LocalAppData);
  if (!local) return unknown_path();
  Result<std::wstring> install_dir = install_dir_from(sources);
  if (!install_dir) return install_dir.error();
  std::optional<std::wstring> videos = sources.known_folder(KnownFolder::Videos);
  // Without a Videos folder the clips folder goes directly below the user's profile; only when
  // both are missing does the layout fail.
  if (!videos) videos = sources.known_folder(KnownFolder::Profile);
  if (!videos) return unknown_path();

  InstallLayout layout;
  layout.install_dir = std::move(*install_dir);
  layout.default_clips_dir = join_path(*videos, PRODUCT_NAME);
  layout.start_menu_dir = join_path(*roaming, START_MENU_PROGRAMS);
  // The one optional folder: a missing desktop leaves this empty instead of failing the layout.
  layout.desktop_dir = sources.known_folder(KnownFolder::Desktop);
  layout.settings_dir = join_path(*roaming, APP_IDENTIFIER);
  layout.local_data_dir = join_path(*local, APP_IDENTIFIER);
  return layout;
}

Result<InstallLayout> resolve_layout() { return resolve_layout(current_sources()); }

void set_layout_sources_for_testing(std::optional<LayoutSources> sources) {
  std::lock_guard lock(test_sources_mutex);
  test_sources = std::move(sources);
}

}  // namespace setup
