// The session: its lifecycle under one mutex, the run on a thread of its own, the dispatch.
#include "session/setup_session.h"

#include <exception>

#include "commands/arguments.h"
#include "commands/launch_exit.h"
#include "core/json.h"
#include "core/run_lock.h"
#include "install/layout.h"
#include "install/run_record.h"
#include "win/thread.h"

namespace setup {
namespace {

constexpr std::string_view WINDOW_PREFIX = "plugin:";
constexpr std::string_view ENDING_TEXT = "The setup is ending.";

// A face that shows nothing, for a session that has none attached.
class NoFace final : public SessionFace {
 public:
  void show_progress(const Progress&) override {}
};

// Never destroyed (as every static object that a thread may reach while the process ends).
NoFace& no_face = *new NoFace;

// The program in the install folder, probed and started as the launch_vorlen command does.
class InstalledVorlenLauncher final : public VorlenLauncher {
 public:
  bool is_running() override { return installed_vorlen_running(); }
  Result<> start(ShellHandle& app) override { return launch_vorlen(app); }
};

InstalledVorlenLauncher& installed_vorlen = *new InstalledVorlenLauncher;

// Puts back or finishes what earlier runs that were killed left; only while holding the run lock.
void recover_with_lock_held() {
  if (std::optional<std::wstring> install_dir = locate_install_dir()) {
    recover_earlier_runs(*install_dir);
  }
}

// The job, holding the run lock, with any fault turned into its error. (The thread enters no COM
// apartment: the shortcut step enters one for itself, after the run's first line.)
RunReport run_locked(const PipelineJob& job, uint64_t task_id, std::string_view name) {
  Result<RunLock> lock = acquire_run_lock();
  if (!lock) return RunReport(lock.error());
  recover_with_lock_held();
  try {
    return job();
  } catch (const std::exception& e) {
    return SetupError::message(abnormal_end_text(task_id, name, e.what()));
  } catch (...) {
    return SetupError::message(abnormal_end_text(task_id, name, ""));
  }
}

bool runs(SessionState state) {
  return state == SessionState::Running || state == SessionState::RunningThenClose ||
         state == SessionState::RunningThenExit;
}

}  // namespace

bool restarts_vorlen(SetupMode mode, const LastRun& last_run, bool silent) {
  if (mode == SetupMode::uninstall) return false;
  if (!last_run.failure) {
    return (mode == SetupMode::update && !silent) || (silent && last_run.closed_vorlen);
  }
  if (*last_run.failure == SetupError::Kind::Busy) return false;
  if (*last_run.failure == SetupError::Kind::VorlenRunning) return false;
  return mode == SetupMode::update || last_run.closed_vorlen;
}

bool starts_vorlen_once_committed(SetupMode mode, const LastRun& last_run, bool silent) {
  return mode == SetupMode::update && !silent && !last_run.failure;
}

std::optional<SessionState> next_state(SessionState from, SessionEvent event) {
  using enum SessionState;
  using Event = SessionEvent;
  switch (from) {
    case Open:
      if (event == Event::RunStarts) return Running;
      if (event == Event::CloseAsked) return Closing;
      if (event == Event::ExitAsked) return Exiting;
      break;
    case Running:
      if (event == Event::RunEnds) return Open;
      if (event == Event::CloseAsked) return RunningThenClose;
      if (event == Event::ExitAsked) return RunningThenExit;
      break;
    case RunningThenClose:
      if (event == Event::RunEnds) return Closing;
      if (event == Event::ExitAsked) return RunningThenExit;
      break;
    case Closing:
      if (event == Event::CloseCarriedOut) return Leaving;
      if (event == Event::ExitAsked) return Exiting;
      break;
    case Leaving:
      if (event == Event::ExitAsked) return Exiting;
      break;
    case RunningThenExit:
      if (event == Event::RunEnds) return Exiting;
      break;
    case Exiting: break;
  }
  return std::nullopt;
}

SetupSession::SetupSession(SetupState& state, std::span<const CommandSpec> commands)
    : state_(state), commands_(commands), face_(&no_face), launcher_(&installed_vorlen) {
  // Before the survey that the page or the silent run reads first.
  if (Result<RunLock> lock = acquire_run_lock()) recover_with_lock_held();
}

bool SetupSession::transition_locked(SessionEvent event) {
  std::optional<SessionState> next = next_state(state_now_, event);
  if (!next) return false;
  state_now_ = *next;
  return true;
}

Phase SetupSession::phase() const {
  std::lock_guard lock(mutex_);
  switch (state_now_) {
    case SessionState::Open:
    case SessionState::Running: return Phase::Open;
    case SessionState::RunningThenClose:
    case SessionState::Closing:
    case SessionState::Leaving: return Phase::Closing;
    case SessionState::RunningThenExit:
    case SessionState::Exiting: return Phase::Exiting;
  }
  return Phase::Exiting;
}

bool SetupSession::run_going() const {
  std::lock_guard lock(mutex_);
  return runs(state_now_);
}

std::optional<int> SetupSession::exit_code() const {
  std::lock_guard lock(mutex_);
  if (state_now_ != SessionState::Exiting) return std::nullopt;
  return exit_code_;
}

std::optional<Result<>> SetupSession::last_outcome() const {
  std::lock_guard lock(mutex_);
  return last_outcome_;
}

bool SetupSession::vorlen_started_after_last_run() const {
  std::lock_guard lock(mutex_);
  return vorlen_started_after_run_;
}

bool SetupSession::owes_close_answer() const {
  std::lock_guard lock(mutex_);
  return end_asked_by_call_;
}

Result<> SetupSession::start_run() {
  std::lock_guard lock(mutex_);
  if (state_now_ == SessionState::Running) return SetupError::busy();
  if (!transition_locked(SessionEvent::RunStarts)) {
    return SetupError::message(std::string(CLOSING_TEXT));
  }
  vorlen_started_after_run_ = false;
  return {};
}

void SetupSession::end_run(const RunReport& report) {
  state_.append_pending_removals(report.pending_removals);
  state_.record_run_end(report.result.has_value());
  const LastRun last_run{
      .failure = report.result ? std::nullopt : std::optional(report.result.error().kind()),
      .closed_vorlen = report.closing.closed_vorlen()};
  // While the run is still seen going: a Close cannot be carried out meanwhile, so it finds the
  // start done, and the program cannot end before it.
  const bool started =
      starts_vorlen_once_committed(state_.mode, last_run, silent_) && start_vorlen_unless_running();
  {
    std::lock_guard lock(mutex_);
    static_cast<void>(transition_locked(SessionEvent::RunEnds));
    last_outcome_ = report.result;
    last_run_ = last_run;
    vorlen_started_after_run_ = started;
  }
  run_done_.notify_all();
  face_->run_ended(report.result);
  changed();
}

void SetupSession::changed() { face_->session_changed(); }

void SetupSession::ask_for_close_by_call() {
  {
    std::lock_guard lock(mutex_);
    end_asked_by_call_ = true;
  }
  request_close();
}

void SetupSession::request_close() {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    moved = transition_locked(SessionEvent::CloseAsked);
  }
  if (moved) changed();
}

void SetupSession::request_exit(int code) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    moved = transition_locked(SessionEvent::ExitAsked);
    if (moved) exit_code_ = code;
  }
  if (moved) changed();
}

void SetupSession::close_if_due() {
  {
    std::lock_guard lock(mutex_);
    if (!transition_locked(SessionEvent::CloseCarriedOut)) return;
  }
  restart_vorlen_if_due();
  if (const CommandSpec* exit = find_command(EXIT_COMMAND); exit != nullptr && exit->run) {
    try {
      static_cast<void>(exit->run(*this, JsonValue::object()));
    } catch (...) {
      // The exit below still happens.
    }
  }
  request_exit(0);
}

void SetupSession::restart_vorlen_if_due() {
  {
    std::lock_guard lock(mutex_);
    if (!last_run_ || vorlen_started_after_run_) return;
    if (!restarts_vorlen(state_.mode, *last_run_, silent_)) return;
  }
  static_cast<void>(start_vorlen_unless_running());
}

bool SetupSession::start_vorlen_unless_running() {
  try {
    // A Vorlen that runs again already (the user started it) is not started a second time.
    return launcher_->is_running() || launcher_->start(*this).has_value();
  } catch (...) {
    // The setup goes on without it: Vorlen is installed and can be started from the Start menu.
    return false;
  }
}

void SetupSession::wait_for_run_end() {
  std::unique_lock lock(mutex_);
  run_done_.wait(lock, [&] { return !runs(state_now_); });
}

Result<> SetupSession::run(std::string_view name, const PipelineJob& job) {
  if (Result<> started = start_run(); !started) return started;
  uint64_t task_id = 0;
  {
    std::lock_guard lock(mutex_);
    task_id = next_task_id_++;
  }
  std::optional<RunReport> report;
  auto thread = win::Thread::start([&] { report.emplace(run_locked(job, task_id, name)); });
  if (thread) {
    thread->join();
  } else {
    // The page writes it in its language from the command it ran and the system's text.
    const std::string system = SetupError::io(thread.error()).text();
    FailureDetails details;
    details.text = "The " + std::string(name) + " task could not be started: " + system;
    details.text_key = "taskNotStarted";
    details.system = system;
    report.emplace(SetupError::message(details.text).with_details(std::move(details)));
  }
  end_run(*report);
  return report->result;
}

const CommandSpec* SetupSession::find_command(std::string_view name) const {
  for (const CommandSpec& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

CommandReply SetupSession::dispatch(std::string_view name, std::string_view body) {
  if (name.starts_with(WINDOW_PREFIX)) {
    std::string operation(name);
    std::optional<CommandReply> reply =
        face_->on_face_thread([&] { return window_operation(operation); });
    return reply ? std::move(*reply) : CommandReply{503, json_quote(ENDING_TEXT)};
  }
  const CommandSpec* command = find_command(name);
  if (command == nullptr) return {404, json_quote("Command " + std::string(name) + " not found")};
  if (name == LAUNCH_COMMAND && vorlen_started_after_last_run()) {
    // The page asks for what the session has done already: Vorlen runs once.
    return CommandReply::ok("null");
  }
  if (name == EXIT_COMMAND) {
    // Ending never fails, whatever the arguments; the Close runs the command once no run is
    // going, so that a run's removals and the running copy are in the cleanup it schedules.
    ask_for_close_by_call();
    return CommandReply::ok("null");
  }
  Decoded<JsonValue> arguments = parse_arguments(name, body);
  if (!arguments) return CommandReply::error(arguments.error());
  if (command->runs == CommandSpec::Runs::MainThread) {
    return run_on_face_thread(*command, std::move(*arguments));
  }
  Result<PipelineJob> job = command->prepare(*this, *arguments);
  if (!job) return CommandReply::error(job.error());
  return pipeline_reply(run(name, *job));
}

CommandReply SetupSession::run_on_face_thread(const CommandSpec& command, JsonValue arguments) {
  std::optional<CommandReply> reply = face_->on_face_thread([&] {
    const bool was_exiting = phase() == Phase::Exiting;
    CommandReply answer = command.run(*this, arguments);
    if (!was_exiting && phase() == Phase::Exiting) {
      // The command asked for the end: its answer must still reach the page.
      std::lock_guard lock(mutex_);
      end_asked_by_call_ = true;
    }
    return answer;
  });
  return reply ? std::move(*reply) : CommandReply{503, json_quote(ENDING_TEXT)};
}

CommandReply SetupSession::window_operation(std::string_view operation) {
  // The window's permission set: minimise, start dragging, close, and the maximise toggle that
  // changes nothing on a window that is neither resizable nor maximizable.
  if (operation == "plugin:window|minimize") {
    face_->minimize_window();
    return CommandReply::ok("null");
  }
  if (operation == "plugin:window|start_dragging" || operation == "plugin:window|toggle_maximize") {
    return CommandReply::ok("null");
  }
  if (operation == "plugin:window|close") {
    // With a window its end is the user's Close; without one, the call is.
    if (!face_->close_window()) ask_for_close_by_call();
    return CommandReply::ok("null");
  }
  return {403, json_quote("The operation " + std::string(operation) + " is not allowed.")};
}

void SetupSession::report_progress(const Progress& progress) { face_->show_progress(progress); }

std::string SetupSession::version() const { return std::string(APP_VERSION); }

}  // namespace setup
