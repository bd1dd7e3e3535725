// A run with no page and no window: the setup session with a face that writes lines, and an
// exit code.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "commands/setup_context.h"
#include "core/records.h"
#include "core/setup_error.h"
#include "core/setup_state.h"
#include "launch/launch.h"

namespace setup {

// Exit codes of a run with no page, as the Windows Installer gives them, so that deployment tools
// know what each means.
inline constexpr int SILENT_EXIT_SUCCESS = 0;
inline constexpr int SILENT_EXIT_FAILED = 1;
// Vorlen was asked to close and stayed, and --no-force-close forbade forcing it (a file in use).
inline constexpr int SILENT_EXIT_VORLEN_RUNNING = 32;
inline constexpr int SILENT_EXIT_DISK_FULL = 112;
// The switches contradict each other (ERROR_INVALID_COMMAND_LINE).
inline constexpr int SILENT_EXIT_BAD_SWITCHES = 160;
// Another Vorlen Setup holds the run lock (ERROR_INSTALL_ALREADY_RUNNING).
inline constexpr int SILENT_EXIT_BUSY = 1618;
// A newer Vorlen is installed and --allow-downgrade was not given (ERROR_PRODUCT_VERSION).
inline constexpr int SILENT_EXIT_NEWER_INSTALLED = 1638;

inline constexpr std::string_view CONFLICTING_DESKTOP_SWITCHES_TEXT =
    "--desktop-shortcut and --no-desktop-shortcut cannot be given together";

// The exit code of a run that failed with `error`: busy, Vorlen still running and a full disk
// have codes of their own, every other failure is SILENT_EXIT_FAILED.
int silent_exit_code(const SetupError& error);

// "  2% Closing Vorlen": the percent rounded down, right-aligned in three places.
std::string progress_line(double percent, std::string_view label);

// Where a silent run's lines go.
struct SilentRunIo {
  std::function<void(std::string_view)> write_line;
  // Also shows the run in the finishing window, from its first progress report to its end (a
  // passive run).
  bool passive_window = false;
};

// Standard error and the log.
SilentRunIo standard_silent_run_io();

// Runs the install (install and update mode) or the uninstall command of `commands` (the page's
// table) with the options of the switches, through the session as the page does, writing each
// new progress line and, on failure, the error text; then ends the session as the user's Close
// does: the installed Vorlen is started again where restarts_vorlen says so, and the table's
// exit_setup schedules the cleanup. Returns SILENT_EXIT_SUCCESS or the failure's
// silent_exit_code; contradicting switches give SILENT_EXIT_BAD_SWITCHES, an install over a newer
// Vorlen without --allow-downgrade SILENT_EXIT_NEWER_INSTALLED and a run refused by the lock
// SILENT_EXIT_BUSY, and then nothing changes and nothing is scheduled.
int run_silent(SetupState& state, const SilentOptions& options, const SilentRunIo& io,
               std::span<const CommandSpec> commands = setup_commands());

}  // namespace setup
