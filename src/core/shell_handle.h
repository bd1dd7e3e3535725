// What the commands and the pipelines hold of the shell.
#pragma once

#include <string>
#include <string_view>

#include "core/setup_state.h"
#include "version.h"

namespace setup {

// The one version of the setup, from the project() line of CMakeLists.txt.
inline constexpr std::string_view APP_VERSION = VORLEN_VERSION;

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;

  // Broadcasts an event with a JSON payload to every listener; never fails.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  // The application version as Semantic Versioning text.
  virtual std::string version() const = 0;

  // The managed state, or null when none is registered.
  virtual SetupState* state() = 0;

  // Ends the program with the exit code.
  virtual void exit(int code) = 0;
};

}  // namespace setup
