// The silent run: the same pipelines as the page starts, reported as lines on standard error.
#include "launch/silent_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "commands/setup_context.h"
#include "core/json.h"
#include "core/run_lock.h"
#include "core/shell_handle.h"
#include "install/install.h"
#include "shell/shell.h"
#include "uninstall/deferred_removal.h"
#include "uninstall/uninstall.h"
#include "win/com.h"

namespace setup {
namespace {

// The shell handle of a run with no page: progress events become lines, each one once.
class LineShell : public ShellHandle {
 public:
  LineShell(SetupState& state, const std::function<void(std::string_view)>& write_line)
      : state_(state), write_line_(write_line) {}

  void emit(std::string_view, std::string_view payload_json) override {
    std::optional<JsonValue> payload = parse_json(payload_json);
    if (!payload || !payload->is_object()) return;
    const JsonValue* percent = payload->find("percent");
    const JsonValue* label = payload->find("label");
    if (percent == nullptr || label == nullptr || !percent->is_number() || !label->is_string()) {
      return;
    }
    std::string line = progress_line(percent->as_double(), label->as_string());
    // The program is written in about a hundred pieces: one line per whole percent is enough.
    if (line == last_line_) return;
    last_line_ = line;
    write_line_(line);
  }
  std::string version() const override { return std::string(APP_VERSION); }
  SetupState* state() override { return &state_; }
  void exit(int code) override { std::exit(code); }

 private:
  SetupState& state_;
  const std::function<void(std::string_view)>& write_line_;
  std::string last_line_;
};

Result<> run_pipeline(LineShell& shell, SetupState& state, const SilentOptions& options) {
  if (state.mode == SetupMode::uninstall) {
    return run_uninstall(
        shell, {.remove_clips = options.remove_clips, .remove_settings = options.remove_settings});
  }
  bool desktop_shortcut = false;
  if (options.desktop_shortcut) {
    desktop_shortcut = *options.desktop_shortcut;
  } else {
    Result<SetupContext> context = setup_context(shell, state);
    if (!context) return context.error();
    desktop_shortcut = default_desktop_shortcut(*context);
  }
  return run_install(shell, {.desktop_shortcut = desktop_shortcut});
}

}  // namespace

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
  return {.write_line = [](std::string_view line) { write_standard_error(line); },
          .schedule_cleanup = [](const SetupState& state) { spawn_cleanup(state); }};
}

int run_silent(SetupState& state, const SilentOptions& options, const SilentRunIo& io) {
  if (options.conflicting_desktop_switches) {
    io.write_line(CONFLICTING_DESKTOP_SWITCHES_TEXT);
    return SILENT_EXIT_FAILED;
  }
  int code = SILENT_EXIT_SUCCESS;
  {
    Result<RunLock> lock = try_acquire_run_lock();
    if (!lock) {
      io.write_line(lock.error().text());
      return lock.error().text() == RUN_LOCK_BUSY_TEXT ? SILENT_EXIT_BUSY : SILENT_EXIT_FAILED;
    }
    LineShell shell(state, io.write_line);
    win::ScopedComApartment com;
    if (Result<> done = run_pipeline(shell, state, options); !done) {
      io.write_line(done.error().text());
      code = SILENT_EXIT_FAILED;
    }
  }
  // As after the page's Close: a failed run leaves the same things to remove as a finished one.
  io.schedule_cleanup(state);
  return code;
}

}  // namespace setup
