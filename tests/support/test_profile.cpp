// The known folders of a test profile, all below one root.
#include "support/test_profile.h"

#include <gtest/gtest.h>

#include "core/paths.h"

namespace setup::testing {

// Swaps the sources behind resolve_layout() for lambdas that answer from one root folder. They
// capture copies, so they do not depend on this object's address. The sources are shared by the
// whole process, so profiles must not overlap: the end of one clears them for all.
ScopedTestProfile::ScopedTestProfile(std::wstring root, Options options) : root_(std::move(root)) {
  const std::wstring local = join_path(root_, L"AppData\\Local");
  LayoutSources sources;
  sources.known_folder = [root = root_, local, options](KnownFolder folder) {
    std::optional<std::wstring> path;
    if (folder == KnownFolder::RoamingAppData) path = join_path(root, L"AppData\\Roaming");
    if (folder == KnownFolder::LocalAppData) path = local;
    if (folder == KnownFolder::Videos) path = join_path(root, L"Videos");
    if (folder == KnownFolder::Profile) path = root;
    // Without with_desktop the path stays empty, as for any folder not listed here.
    if (folder == KnownFolder::Desktop && options.with_desktop) {
      path = join_path(root, L"Desktop");
    }
    return path;
  };
  // Other variable names read as unset; the real environment is not consulted.
  sources.environment_variable = [local, options](std::wstring_view name) {
    std::optional<std::wstring> value;
    if (name == L"LOCALAPPDATA" && options.with_local_app_data) value = local;
    return value;
  };
  set_layout_sources_for_testing(std::move(sources));
}

ScopedTestProfile::~ScopedTestProfile() { set_layout_sources_for_testing(std::nullopt); }

InstallLayout ScopedTestProfile::layout() const {
  Result<InstallLayout> layout = resolve_layout();
  // ADD_FAILURE marks the test failed but does not leave it, so the caller goes on with an empty
  // layout.
  if (!layout) ADD_FAILURE() << "the test profile has no layout: " << layout.error().text();
  return layout.value_or(InstallLayout{});
}

}  // namespace setup::testing
