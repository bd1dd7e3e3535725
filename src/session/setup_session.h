// The setup's life behind both of its faces (the page's web host and the silent run): one
// lifecycle, one run at a time with its lock, thread and outcome, and the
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
#include "core/run_report.h"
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

// What the session keeps of its last run for the end of the setup.
struct LastRun {
  std::optional<SetupError::Kind> failure;  // nothing when the run succeeded
  bool closed_vorlen = false;               // its closing step found Vorlen running and ended it
};

// Whether the end of the setup starts the installed Vorlen again, so that the player is back
// where they were. The session owns every start of Vorlen after a run; a face only asks for its
// Close. After an update with the page that succeeded (Vorlen started it and exited; the page's
// update screen leaves through the Close: see starts_vorlen_once_committed); after a failed
// update, or a failed install or reinstall whose closing step ended a running Vorlen; with no
// page (`silent`) also after an install, reinstall or update that succeeded and had ended a
// running Vorlen, as Windows starts a program again that it closed for an update (the page's
// Done screen offers the start itself after an install). Never after an uninstall, nor after a
// run refused by another setup's lock (that setup is at work on Vorlen) or one that left Vorlen
// running.
bool restarts_vorlen(SetupMode mode, const LastRun& last_run, bool silent);

// Whether that start comes as soon as the run has ended, before the page has left: after an
// update with the page that succeeded (the program and its entry are in place, and the player
// waits for nothing the page still shows). Every other start waits for the setup's Close.
bool starts_vorlen_once_committed(SetupMode mode, const LastRun& last_run, bool silent);

// The session's lifecycle as its faces see it: Open (runs may start; a run may be going),
// Closing (the user's Close waits for the run, then the exit_setup command ends the session),
// Exiting (the program ends with its code once no run is going).
enum class Phase : uint8_t { Open, Closing, Exiting };

// The session's one state, which only moves up this list, but for a run's end (Running back to
// Open): a run ends into the state that was asked for while it went.
enum class SessionState : uint8_t {
  Open,              // no run going; runs may start
  Running,           // a run is going
  RunningThenClose,  // a run is going and the user's Close waits for it
  Closing,           // the user's Close is due
  Leaving,           // the Close is being carried out (Vorlen started again when due, exit_setup)
  RunningThenExit,   // a run is going and the program ends once it has ended
  Exiting,           // the program ends with its code
};

enum class SessionEvent : uint8_t { RunStarts, RunEnds, CloseAsked, CloseCarriedOut, ExitAsked };

// The one transition rule: the state that `event` moves `from` to, or nothing when it does not
// happen there (a run while one goes or once the setup closes, a second Close or exit).
std::optional<SessionState> next_state(SessionState from, SessionEvent event);

class SetupSession final : public ShellHandle {
 public:
  // `commands` is the page's table; a face with no page may pass none.
  SetupSession(SetupState& state, std::span<const CommandSpec> commands);
  SetupSession(const SetupSession&) = delete;
  SetupSession& operator=(const SetupSession&) = delete;

  // The face that shows progress and runs the window's work; set before the first command.
  void attach(SessionFace& face) { face_ = &face; }
  // A face with no page: the end of a run that closed Vorlen starts it again (restarts_vorlen).
  void set_silent(bool silent) { silent_ = silent; }
  // The installed Vorlen that the session starts again; the real one unless set.
  void attach_launcher(VorlenLauncher& launcher) { launcher_ = &launcher; }

  // Runs one of the page's commands with its JSON body (empty is {}) and gives the answer: 404
  // for an unknown name, 400 with the text for bad arguments or a failed run, 403 for a window
  // operation outside the permission set. exit_setup never fails: it asks for the user's Close.
  CommandReply dispatch(std::string_view name, std::string_view body);

  // Runs `job` as the session's one run, on a thread of its own (in no COM apartment) holding
  // the run lock; keeps its report (what it leaves for the deferred removal goes to the state)
  // and returns its result once it has ended. Refused, changing nothing and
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
  // when restarts_vorlen says so of the last run, the session has not started it since that run
  // ended and it is not running already (a failed start is ignored: Vorlen can be started from
  // the Start menu), then runs the exit_setup command; the session is exiting afterwards (with 0
  // when the command asked for no exit). Does it all once.
  void close_if_due();
  // Waits until no run is going (for a face that can no longer wait for events).
  void wait_for_run_end();

  Phase phase() const;
  bool run_going() const;
  // The exit code, once the session is exiting and no run is going.
  std::optional<int> exit_code() const;
  // The outcome of the last run that ended, kept for whoever asks later.
  std::optional<Result<>> last_outcome() const;
  // Whether the session has started the installed Vorlen (or found it running) since the last
  // run ended; launch_vorlen then starts nothing more.
  bool vorlen_started_after_last_run() const;
  // True when a call asked for the end: its answer must reach the page before the face closes.
  bool owes_close_answer() const;

  void report_progress(const Progress& progress) override;
  std::string version() const override;
  SetupState* state() override { return &state_; }
  // The shell's exit as the commands ask for it: request_exit.
  void exit(int code) override { request_exit(code); }

 private:
  // Moves by `event` under mutex_ when next_state allows it; false otherwise.
  bool transition_locked(SessionEvent event);
  Result<> start_run();
  void end_run(const RunReport& report);
  void restart_vorlen_if_due();
  // Starts the installed Vorlen unless it runs already; whether it runs afterwards.
  bool start_vorlen_unless_running();
  void changed();
  // The user's Close asked for by a call, whose answer the face must send before it closes.
  void ask_for_close_by_call();

  const CommandSpec* find_command(std::string_view name) const;
  CommandReply run_on_face_thread(const CommandSpec& command, JsonValue arguments);
  CommandReply window_operation(std::string_view operation);

  SetupState& state_;
  std::span<const CommandSpec> commands_;
  SessionFace* face_;
  VorlenLauncher* launcher_;
  bool silent_ = false;

  mutable win::Mutex mutex_;
  win::ConditionVariable run_done_;
  SessionState state_now_ = SessionState::Open;
  // Of the end asked for: its code, and whether a call asked for it (the call's answer must
  // reach the page before the face closes).
  int exit_code_ = 0;
  bool end_asked_by_call_ = false;
  std::optional<Result<>> last_outcome_;
  std::optional<LastRun> last_run_;
  // The session has started Vorlen (or found it running) since the last run ended.
  bool vorlen_started_after_run_ = false;
  uint64_t next_task_id_ = 1;
};

}  // namespace setup
