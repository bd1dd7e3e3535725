// The launch mode and the flags it is chosen from: plain values, with no system header.
#pragma once

#include <cstdint>
#include <string_view>

namespace setup {

enum class SetupMode : uint8_t { install, update, uninstall };

// "install", "update" or "uninstall": the mode's form on the page.
std::string_view mode_name(SetupMode mode);

struct LaunchFlags {
  bool uninstall = false;
  bool update = false;
  bool relocated = false;
};

}  // namespace setup
