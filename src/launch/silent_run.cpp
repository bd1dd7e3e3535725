// The silent run: the session's run of the pipeline the mode names, reported as lines.
#include "launch/silent_run.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "commands/setup_context.h"
#include "core/json.h"
#include "session/setup_session.h"
#include "shell/finishing_dialog.h"
#include "shell/shell.h"
#include "win/log_file.h"
#include "win/text.h"

namespace setup {
namespace {

// The face of a run with no page: each new progress line once, and for a passive run the
// finishing window, which closes when the face goes at the run's end.
class LineFace final : public SessionFace {
 public:
  explicit LineFace(const SilentRunIo& io) : write_line_(io.write_line), io_(io) {}

  void show_progress(const Progress& progress) override {
    if (io_.passive_window) {
      FinishingView view = finishing_view(progress);
      view.step = win::to_wide(progress.label);
      // Shown with the first step, so that it has a step line to change.
      if (!window_) window_ = FinishingDialog::show(view);
      if (window_) window_->show_view(view);
    }
    std::string line = progress_line(progress.percent, progress.label);
    // The program is written in about a hundred pieces: one line per whole percent is enough.
    if (line == last_line_) return;
    last_line_ = line;
    write_line_(line);
  }

 private:
  const std::function<void(std::string_view)>& write_line_;
  const SilentRunIo& io_;
  std::string last_line_;
  std::unique_ptr<FinishingDialog> window_;
};

// The argument object of the mode's command, as the page would send it for the switches: the
// desktop shortcut without a switch by the install screen's rule.
std::string command_arguments(ShellHandle& app, const SetupState& state,
                              const SilentOptions& options) {
  JsonValue chosen = JsonValue::object();
  if (state.mode == SetupMode::uninstall) {
    chosen["removeClips"] = options.remove_clips;
    chosen["removeSettings"] = options.remove_settings;
  } else {
    bool desktop_shortcut = false;
    if (options.desktop_shortcut) {
      desktop_shortcut = *options.desktop_shortcut;
    } else if (Result<SetupContext> context =
                   setup_context(app, state, RunningVorlenProbe::skipped)) {
      desktop_shortcut = default_desktop_shortcut(*context);
    }
    // Without a context the install fails at its own first step, with the same error.
    chosen["desktopShortcut"] = desktop_shortcut;
    // As the page sends it once its question is answered.
    if (options.allow_downgrade) chosen["allowDowngrade"] = true;
  }
  JsonValue arguments;
  arguments["options"] = std::move(chosen);
  return arguments.dump();
}

// The run's outcome, or the refusal that kept it from starting (its answer's text).
Result<> outcome_of(const SetupSession& session, const CommandReply& reply) {
  if (std::optional<Result<>> outcome = session.last_outcome()) return *outcome;
  if (reply.status == 200) return {};
  std::optional<JsonValue> text = parse_json(reply.json);
  return SetupError::message(text && text->is_string() ? text->as_string() : reply.json);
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
  // Truncating a value from 0 to 100 is its floor.
  int whole = std::isfinite(percent) ? static_cast<int>(std::clamp(percent, 0.0, 100.0)) : 0;
  std::string number = std::to_string(whole);
  number.insert(0, number.size() < 3 ? 3 - number.size() : 0, ' ');
  return number + "% " + std::string(label);
}

SilentRunIo standard_silent_run_io() {
  return {.write_line = [](std::string_view line) {
    write_standard_error(line);
    win::log_line(line);
  }};
}

int run_silent(SetupState& state, const SilentOptions& options, const SilentRunIo& io,
               std::span<const CommandSpec> commands) {
  if (options.conflicting_desktop_switches) {
    io.write_line(CONFLICTING_DESKTOP_SWITCHES_TEXT);
    return SILENT_EXIT_BAD_SWITCHES;
  }
  state.set_run_switches(
      {.force_close = options.force_close, .waiting_uninstaller = options.waiting_uninstaller});
  SetupSession session(state, commands);
  // The install command refuses it too; a silent run says so before it starts anything.
  if (state.mode != SetupMode::uninstall) {
    if (std::optional<SetupError> newer = refused_downgrade(session, options.allow_downgrade)) {
      io.write_line(newer->text());
      return SILENT_EXIT_NEWER_INSTALLED;
    }
  }
  LineFace face(io);
  session.attach(face);
  session.set_silent(true);
  const std::string_view name = state.mode == SetupMode::uninstall ? "uninstall" : "install";
  const CommandReply reply = session.dispatch(name, command_arguments(session, state, options));
  Result<> outcome = outcome_of(session, reply);
  if (!outcome) io.write_line(outcome.error().text());
  if (!outcome && outcome.error().kind() == SetupError::Kind::Busy) return SILENT_EXIT_BUSY;
  // A run with no page ends as the page's Close does: exit_setup schedules the cleanup.
  session.request_close();
  session.close_if_due();
  return outcome ? SILENT_EXIT_SUCCESS : silent_exit_code(outcome.error());
}

}  // namespace setup
