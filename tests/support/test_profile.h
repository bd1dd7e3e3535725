// A user profile inside a temporary folder: the layout's known folders and LOCALAPPDATA.
#pragma once

#include <string>

#include "install/layout.h"

namespace setup::testing {

// Points resolve_layout() of this process into `root` while it lives.
class ScopedTestProfile {
 public:
  struct Options {
    bool with_desktop = true;
    bool with_local_app_data = true;  // false: LOCALAPPDATA unset
  };
  explicit ScopedTestProfile(std::wstring root) : ScopedTestProfile(std::move(root), Options{}) {}
  ScopedTestProfile(std::wstring root, Options options);
  ~ScopedTestProfile();
  ScopedTestProfile(const ScopedTestProfile&) = delete;
  ScopedTestProfile& operator=(const ScopedTestProfile&) = delete;

  // The layout as the program sees it (the profile must have LOCALAPPDATA).
  InstallLayout layout() const;

 private:
  std::wstring root_;
};

}  // namespace setup::testing
