// The session: its lifecycle under one mutex, the run on a thread of its own, the dispatch.
#include "session/setup_session.h"

#include <exception>

#include "commands/arguments.h"
#include "commands/launch_exit.h"
#include "core/json.h"
#include "core/run_lock.h"
#include "win/com.h"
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

// The job, holding the run lock and a COM apartment, with any fault turned into its error.
Result<> run_locked(const PipelineJob& job, uint64_t task_id, std::string_view name) {
  Result<RunLock> lock = acquire_run_lock();
  if (!lock) return lock.error();
  win::ScopedComApartment com;
  try {
    return job();
  } catch (const std::exception& e) {
    return SetupError::message(abnormal_end_text(task_id, name, e.what()));
  } catch (...) {
    return SetupError::message(abnormal_end_text(task_id, name, ""));
  }
}

}  // namespace

bool restarts_vorlen_on_close(SetupMode mode, const LastRun& last_run, bool started_since) {
  if (!last_run.failure || started_since || mode == SetupMode::uninstall) return false;
  if (*last_run.failure == SetupError::Kind::Busy) return false;
  if (*last_run.failure == SetupError::Kind::VorlenRunning) return false;
  return mode == SetupMode::update || last_run.found_vorlen_running;
}

SetupSession::SetupSession(SetupState& state, std::span<const CommandSpec> commands)
    : state_(state), commands_(commands), face_(&no_face), launcher_(&installed_vorlen) {}

Phase SetupSession::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

bool SetupSession::run_going() const {
  std::lock_guard lock(mutex_);
  return run_going_;
}

std::optional<int> SetupSession::exit_code() const {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Exiting || run_going_) return std::nullopt;
  return exit_code_;
}

std::optional<Result<>> SetupSession::last_outcome() const {
  std::lock_guard lock(mutex_);
  return last_outcome_;
}

bool SetupSession::owes_close_answer() const {
  std::lock_guard lock(mutex_);
  return owes_close_answer_;
}

bool SetupSession::transition_to_closing() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Open) return false;
  phase_ = Phase::Closing;
  return true;
}

bool SetupSession::transition_to_exiting(int code) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Exiting) return false;
  phase_ = Phase::Exiting;
  exit_code_ = code;
  return true;
}

Result<> SetupSession::start_run() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Open) return SetupError::message(std::string(CLOSING_TEXT));
  if (run_going_) return SetupError::busy();
  run_going_ = true;
  return {};
}

void SetupSession::end_run(const Result<>& outcome, bool found_vorlen_running) {
  {
    std::lock_guard lock(mutex_);
    run_going_ = false;
    last_outcome_ = outcome;
    last_run_ = LastRun{.failure = outcome ? std::nullopt : std::optional(outcome.error().kind()),
                        .found_vorlen_running = found_vorlen_running};
    vorlen_started_since_run_ = false;
  }
  run_done_.notify_all();
  face_->run_ended(outcome);
  changed();
}

void SetupSession::changed() { face_->session_changed(); }

void SetupSession::request_close() {
  if (transition_to_closing()) changed();
}

void SetupSession::request_exit(int code) {
  if (transition_to_exiting(code)) changed();
}

void SetupSession::close_if_due() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Closing || run_going_ || close_done_) return;
    close_done_ = true;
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
    if (!last_run_ ||
        !restarts_vorlen_on_close(state_.mode, *last_run_, vorlen_started_since_run_)) {
      return;
    }
    vorlen_started_since_run_ = true;
  }
  try {
    // A Vorlen that runs again already (the user started it) is not started a second time.
    if (!launcher_->is_running()) static_cast<void>(launcher_->start(*this));
  } catch (...) {
    // The Close goes on without it: Vorlen is installed and can be started from the Start menu.
  }
}

void SetupSession::wait_for_run_end() {
  std::unique_lock lock(mutex_);
  run_done_.wait(lock, [&] { return !run_going_; });
}

Result<> SetupSession::run(std::string_view name, const PipelineJob& job) {
  if (Result<> started = start_run(); !started) return started;
  uint64_t task_id = 0;
  {
    std::lock_guard lock(mutex_);
    task_id = next_task_id_++;
  }
  // Closing a running Vorlen is an install's first step: what it finds then is what it closes.
  const bool probes_vorlen = state_.mode == SetupMode::install;
  bool found_vorlen_running = false;
  const PipelineJob probed_job = [&]() -> Result<> {
    if (probes_vorlen) found_vorlen_running = launcher_->is_running();
    return job();
  };
  std::optional<Result<>> outcome;
  auto thread = win::Thread::start([&] { outcome.emplace(run_locked(probed_job, task_id, name)); });
  if (thread) {
    thread->join();
  } else {
    outcome.emplace(SetupError::message(
        "The " + std::string(name) +
        " task could not be started: " + SetupError::io(thread.error()).text()));
  }
  end_run(*outcome, found_vorlen_running);
  return *outcome;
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
  if (name == EXIT_COMMAND) {
    // Ending never fails, whatever the arguments; the Close runs the command once no run is
    // going, so that a run's removals and the running copy are in the cleanup it schedules.
    {
      std::lock_guard lock(mutex_);
      owes_close_answer_ = true;
    }
    request_close();
    return CommandReply::ok("null");
  }
  Decoded<JsonValue> arguments = parse_arguments(name, body);
  if (!arguments) return CommandReply::error(arguments.error());
  if (command->runs == CommandSpec::Runs::MainThread) {
    return run_on_face_thread(*command, std::move(*arguments));
  }
  Result<PipelineJob> job = command->prepare(*this, *arguments);
  if (!job) return CommandReply::error(job.error().text());
  return pipeline_reply(run(name, *job));
}

CommandReply SetupSession::run_on_face_thread(const CommandSpec& command, JsonValue arguments) {
  std::optional<CommandReply> reply = face_->on_face_thread([&] {
    const bool was_exiting = phase() == Phase::Exiting;
    CommandReply answer = command.run(*this, arguments);
    if (command.name == LAUNCH_COMMAND && answer.status == 200) {
      std::lock_guard lock(mutex_);
      vorlen_started_since_run_ = true;
    }
    if (!was_exiting && phase() == Phase::Exiting) {
      // The command asked for the end: its answer must still reach the page.
      std::lock_guard lock(mutex_);
      owes_close_answer_ = true;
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
    if (!face_->close_window()) {
      {
        std::lock_guard lock(mutex_);
        owes_close_answer_ = true;
      }
      request_close();
    }
    return CommandReply::ok("null");
  }
  return {403, json_quote("The operation " + std::string(operation) + " is not allowed.")};
}

void SetupSession::report_progress(const Progress& progress) { face_->show_progress(progress); }

std::string SetupSession::version() const { return std::string(APP_VERSION); }

}  // namespace setup
