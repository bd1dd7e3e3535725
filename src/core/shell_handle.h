// What the commands and the pipelines hold of the shell.
#pragma once

#include <string>
#include <string_view>

#include "core/progress.h"
#include "core/setup_state.h"
#include "version.h"

namespace setup {

// The one version of the setup: the release's, set when it is built (cmake/version.cmake).
inline constexpr std::string_view APP_VERSION = VORLEN_VERSION;

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;

  // Hands a run's progress to whoever shows it (the page's event, a line); never fails.
  virtual void report_progress(const Progress& progress) = 0;

  // The application version as Semantic Versioning text.
  virtual std::string version() const = 0;

  // The managed state, or null when none is registered.
  virtual SetupState* state() = 0;

  // Ends the program with the exit code.
  virtual void exit(int code) = 0;
};

}  // namespace setup
