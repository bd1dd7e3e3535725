// The install pipeline: install, reinstall and update.
#pragma once

#include <cstdint>
#include <optional>

#include "core/records.h"
#include "core/run_report.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"

namespace setup {

// Closes Vorlen, writes the program and the uninstaller, the shortcuts and the uninstall
// entry, reporting progress. All or nothing: the previous program, uninstaller and entry values
// are kept until the run has succeeded and put back when a step fails (a first install removes
// what it made); the error then names the step and the file, and says what changed ("Nothing
// was changed."). Install folders whose paths Windows cannot use are refused before anything
// is written. Runs on a thread that is in a COM apartment (the shortcuts are written through
// COM). A Vorlen that stays running when it may not be forced fails the run with VorlenRunning,
// nothing changed. The report says what the closing step found and did, and holds the backups
// that could not be deleted at the end for the deferred removal.
RunReport run_install(ShellHandle& app, const InstallOptions& options);

// The steps after closing Vorlen, as the failure table numbers them.
enum class InstallStep : uint8_t {
  folder = 2,
  program = 3,
  uninstaller = 4,
  shortcuts = 5,
  entry = 6
};

// Makes `step` fail with ERROR_WRITE_FAULT once its work is done (nothing: no step fails).
void fail_install_step_for_testing(std::optional<InstallStep> step);

// The longest path that any file of the install may have: MAX_PATH less its terminating NUL.
inline constexpr size_t LONGEST_INSTALL_PATH = 259;

}  // namespace setup
