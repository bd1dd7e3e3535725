// The install pipeline: install, reinstall and update.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"
#include "core/run_report.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"
#include "install/layout.h"
#include "install/transaction.h"

namespace setup {

// Closes Vorlen, writes the program and the uninstaller, the shortcuts and the uninstall
// entry, reporting progress. All or nothing: the previous program, uninstaller and entry values
// are kept until the run has succeeded and put back when a step fails (a first install removes
// what it made); the error then names the step and the file, and says what changed ("Nothing
// was changed."). Install folders whose paths Windows cannot use are refused before anything
// is written. Needs no COM apartment of its thread (the shortcut step enters one for itself).
// A Vorlen that stays running when it may not be forced fails the run with VorlenRunning,
// nothing changed. The report says what the closing step found and did, and holds the backups
// that could not be deleted at the end for the deferred removal.
RunReport run_install(ShellHandle& app, const InstallOptions& options);

// The first step of every run: emits `percent` / "Closing Vorlen", closes a running Vorlen within
// `grace_period` (forcing it when `force_close`) and puts what it found in `report.closing`.
// False when Vorlen is still running: `report.result` is then VorlenRunning and nothing changed.
bool close_vorlen_step(ShellHandle& app, const InstallLayout& layout, double percent,
                       std::chrono::seconds grace_period, bool force_close, RunReport& report);

// The steps after closing Vorlen, as the failure table numbers them.
enum class InstallStep : uint8_t {
  folder = 2,
  program = 3,
  uninstaller = 4,
  shortcuts = 5,
  entry = 6
};

// What the steps of one run share: where, how, its transaction and what it wrote.
struct InstallRun {
  ShellHandle& app;
  const InstallLayout& layout;
  const InstallOptions& options;
  Transaction& transaction;
  std::wstring run_id;
  uint64_t written_bytes = 0;
};

// One step: its work, and the undo it registers with the run's transaction.
using InstallStepFunction = Result<> (*)(InstallRun& run);

// The slot of `step` in the pipeline's table of steps, so that a test can wrap it.
InstallStepFunction& install_step_for_testing(InstallStep step);

// The longest path that any file of the install may have: MAX_PATH less its terminating NUL.
inline constexpr size_t LONGEST_INSTALL_PATH = 259;

}  // namespace setup
