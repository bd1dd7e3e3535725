// The silent run: the session's run of the pipeline the mode names, reported as lines.
#include "launch/silent_run.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "commands/setup_context.h"
#include "install/install.h"
#include "session/setup_session.h"
#include "shell/shell.h"
#include "uninstall/deferred_removal.h"
#include "uninstall/uninstall.h"
#include "win/log_file.h"

namespace setup {
namespace {

// The face of a run with no page: each new progress line once.
class LineFace final : public SessionFace {
 public:
  explicit LineFace(const std::function<void(std::string_view)>& write_line)
      : write_line_(write_line) {}

  void show_progress(const Progress& progress) override {
    std::string line = progress_line(progress.percent, progress.label);
    // The program is written in about a hundred pieces: one line per whole percent is enough.
    if (line == last_line_) return;
    last_line_ = line;
    write_line_(line);
  }

 private:
  const std::function<void(std::string_view)>& write_line_;
  std::string last_line_;
};

// The pipeline of the mode, with the options of the switches.
PipelineJob silent_job(ShellHandle& app, SetupState& state, const SilentOptions& options) {
  if (state.mode == SetupMode::uninstall) {
    UninstallOptions uninstall{.remove_clips = options.remove_clips,
                               .remove_settings = options.remove_settings,
                               .force_close = options.force_close};
    // Only a relocated copy has an uninstaller waiting for it.
    if (state.relocated) uninstall.waiting_uninstaller = options.waiting_uninstaller;
    return [&app, uninstall] { return run_uninstall(app, uninstall); };
  }
  return [&app, &state, options]() -> RunReport {
    bool desktop_shortcut = false;
    if (options.desktop_shortcut) {
      desktop_shortcut = *options.desktop_shortcut;
    } else {
      Result<SetupContext> context = setup_context(app, state, RunningVorlenProbe::skipped);
      if (!context) return RunReport(context.error());
      desktop_shortcut = default_desktop_shortcut(*context);
    }
    return run_install(app,
                       {.desktop_shortcut = desktop_shortcut, .force_close = options.force_close});
  };
}

}  // namespace

int silent_exit_code(const SetupError& error) {
  switch (error.kind()) {
    case SetupError::Kind::Busy: return SILENT_EXIT_BUSY;
    case SetupError::Kind::VorlenRunning: return SILENT_EXIT_VORLEN_RUNNING;
    case SetupError::Kind::Io:
      if (error.code() == ERROR_DISK_FULL || error.code() == ERROR_HANDLE_DISK_FULL) {
        return SILENT_EXIT_DISK_FULL;
      }
      return SILENT_EXIT_FAILED;
    default: return SILENT_EXIT_FAILED;
  }
}

std::string progress_line(double percent, std::string_view label) {
  double whole = std::isfinite(percent) ? std::floor(std::clamp(percent, 0.0, 100.0)) : 0.0;
  std::string number = std::to_string(static_cast<int>(whole));
  number.insert(0, number.size() < 3 ? 3 - number.size() : 0, ' ');
  return number + "% " + std::string(label);
}

bool default_desktop_shortcut(const SetupContext& context) {
  if (context.mode == SetupMode::update) return context.has_desktop_shortcut;
  bool first_install = !context.installed_version || context.installed_version->empty();
  return context.has_desktop_shortcut || first_install;
}

SilentRunIo standard_silent_run_io() {
  return {.write_line =
              [](std::string_view line) {
                write_standard_error(line);
                win::log_line(line);
              },
          .schedule_cleanup = [](const SetupState& state) { spawn_cleanup(state); }};
}

int run_silent(SetupState& state, const SilentOptions& options, const SilentRunIo& io) {
  if (options.conflicting_desktop_switches) {
    io.write_line(CONFLICTING_DESKTOP_SWITCHES_TEXT);
    return SILENT_EXIT_BAD_SWITCHES;
  }
  SetupSession session(state, {});
  LineFace face(io.write_line);
  session.attach(face);
  session.set_silent(true);
  const std::string_view name = state.mode == SetupMode::uninstall ? "uninstall" : "install";
  Result<> outcome = session.run(name, silent_job(session, state, options));
  if (!outcome) io.write_line(outcome.error().text());
  // A run with no page ends as the page's Close does, and Vorlen is started again after a run
  // that closed it or a failed update.
  session.request_close();
  session.close_if_due();
  if (!outcome && outcome.error().kind() == SetupError::Kind::Busy) return SILENT_EXIT_BUSY;
  // As after the page's Close: a failed run leaves the same things to remove as a finished one.
  io.schedule_cleanup(state);
  return outcome ? SILENT_EXIT_SUCCESS : silent_exit_code(outcome.error());
}

}  // namespace setup
