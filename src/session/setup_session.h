// The setup's life behind both of its faces (the page's web host and the silent run): one
// lifecycle, one run at a time with its lock, thread, COM apartment and outcome, and the
// dispatch of the page's commands and window operations.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_spec.h"
#include "core/progress.h"
#include "core/setup_error.h"
#include "core/setup_state.h"
#include "core/shell_handle.h"
#include "win/sync.h"

namespace setup {

// The command that is the user's Close, the one that starts the installed Vorlen, and the answer
// to a run asked for once the setup closes.
inline constexpr std::string_view EXIT_COMMAND = "exit_setup";
inline constexpr std::string_view LAUNCH_COMMAND = "launch_vorlen";
inline constexpr std::string_view CLOSING_TEXT =
    "Vorlen Setup is closing. Start it again to install or remove Vorlen.";

// What a face does with what the session reports, and the window it may have. The defaults are
// those of a face with no window and no thread of its own.
class SessionFace {
 public:
  virtual ~SessionFace() = default;
  // A run's progress, in the order the run reports it, on the run's thread.
  virtual void show_progress(const Progress& progress) = 0;
  // The run has ended with `outcome`, after its last progress, on the run's thread.
  virtual void run_ended(const Result<>& /*outcome*/) {}
  // The lifecycle or the run has changed: a face that waits for the end looks again.
  virtual void session_changed() {}
  // Runs `work` on the face's own thread (the one with the window) and gives its answer;
  // nothing when the face takes no more work.
  virtual std::optional<CommandReply> on_face_thread(const std::function<CommandReply()>& work) {
    return work();
  }
  virtual void minimize_window() {}
  // Asks the window to close (its end is then the user's Close); false when there is none.
  virtual bool close_window() { return false; }
};

// The installed Vorlen as the session sees it around a run and its Close; tests pass a fake.
class VorlenLauncher {
 public:
  virtual ~VorlenLauncher() = default;
  // Whether a process of the installed program is running now.
  virtual bool is_running() = 0;
  // Starts the installed program as launch_vorlen does, and fails as it does.
  virtual Result<> start(ShellHandle& app) = 0;
};

// What the session keeps of its last run for the Close after it.
struct LastRun {
  std::optional<SetupError::Kind> failure;  // nothing when the run succeeded
  bool found_vorlen_running = false;        // at the run's start, before it closed anything
};

// Whether the user's Close starts the installed Vorlen again, so that the player is back where
// they were: after a failed update (Vorlen started it and exited), or a failed install or
// reinstall that found Vorlen running and so closed it. Never after a success or an uninstall,
// nor after a run refused by another setup's lock (that setup is at work on Vorlen) or one that
// left Vorlen running, nor once Vorlen has been started since the run.
bool restarts_vorlen_on_close(SetupMode mode, const LastRun& last_run, bool started_since);

// The session's lifecycle, which only moves forward: Open (runs may start), Closing (the user's
// Close waits for the run, then the exit_setup command ends the session), Exiting (the program
// ends with its code once no run is going).
enum class Phase : uint8_t { Open, Closing, Exiting };

class SetupSession final : public ShellHandle {
 public:
  // `commands` is the page's table; a face with no page may pass none.
  SetupSession(SetupState& state, std::span<const CommandSpec> commands);
  SetupSession(const SetupSession&) = delete;
  SetupSession& operator=(const SetupSession&) = delete;

  // The face that shows progress and runs the window's work; set before the first command.
  void attach(SessionFace& face) { face_ = &face; }
  // The installed Vorlen that the session probes and starts; the real one unless set.
  void attach_launcher(VorlenLauncher& launcher) { launcher_ = &launcher; }

  // Runs one of the page's commands with its JSON body (empty is {}) and gives the answer: 404
  // for an unknown name, 400 with the text for bad arguments or a failed run, 403 for a window
  // operation outside the permission set. exit_setup never fails: it asks for the user's Close.
  CommandReply dispatch(std::string_view name, std::string_view body);

  // Runs `job` as the session's one run, on a thread of its own in a COM apartment and holding
  // the run lock; returns its outcome once it has ended. Refused, changing nothing and
  // reporting nothing, with SetupError::busy() while another run is going (in this setup or
  // another) and with CLOSING_TEXT once the setup is closing.
  Result<> run(std::string_view name, const PipelineJob& job);

  // The user's Close: no run starts after it, and once none is going close_if_due runs the
  // exit_setup command. Does nothing once the session is closing or exiting.
  void request_close();
  // The program is to end with `code` once no run is going; no run starts after it. The first
  // code asked for stays.
  void request_exit(int code);
  // On the face's thread: when a Close is due and no run is going, starts the installed Vorlen
  // when restarts_vorlen_on_close says so and it is not running (a failed start is ignored, as
  // the page ignores it), then runs the exit_setup command; the session is exiting afterwards
  // (with 0 when the command asked for no exit). Does it all once.
  void close_if_due();
  // Waits until no run is going (for a face that can no longer wait for events).
  void wait_for_run_end();

  Phase phase() const;
  bool run_going() const;
  // The exit code, once the session is exiting and no run is going.
  std::optional<int> exit_code() const;
  // The outcome of the last run that ended, kept for whoever asks later.
  std::optional<Result<>> last_outcome() const;
  // True when a call asked for the end: its answer must reach the page before the face closes.
  bool owes_close_answer() const;

  void report_progress(const Progress& progress) override;
  std::string version() const override;
  SetupState* state() override { return &state_; }
  // The shell's exit as the commands ask for it: request_exit.
  void exit(int code) override { request_exit(code); }

 private:
  // Each transition checks, under mutex_, where it comes from; false when it may not happen.
  bool transition_to_closing();
  bool transition_to_exiting(int code);
  Result<> start_run();
  void end_run(const Result<>& outcome, bool found_vorlen_running);
  void restart_vorlen_if_due();
  void changed();

  const CommandSpec* find_command(std::string_view name) const;
  CommandReply run_on_face_thread(const CommandSpec& command, JsonValue arguments);
  CommandReply window_operation(std::string_view operation);

  SetupState& state_;
  std::span<const CommandSpec> commands_;
  SessionFace* face_;
  VorlenLauncher* launcher_;

  mutable win::Mutex mutex_;
  win::ConditionVariable run_done_;
  Phase phase_ = Phase::Open;
  int exit_code_ = 0;
  bool run_going_ = false;
  bool close_done_ = false;
  bool owes_close_answer_ = false;
  std::optional<Result<>> last_outcome_;
  std::optional<LastRun> last_run_;
  bool vorlen_started_since_run_ = false;
  uint64_t next_task_id_ = 1;
};

}  // namespace setup
