// The launch mode's names.
#include "core/setup_mode.h"

namespace setup {

std::string_view mode_name(SetupMode mode) {
  switch (mode) {
    case SetupMode::install: return "install";
    case SetupMode::update: return "update";
    case SetupMode::uninstall: return "uninstall";
  }
  return "install";
}

}  // namespace setup
