// The setup session driven directly, as both faces drive it: the page's commands through
// dispatch and the silent run through run, with a face that records what it is given.
#include "session/setup_session.h"

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include "commands/command_table.h"
#include "core/paths.h"
#include "core/run_lock.h"
#include "install/layout.h"
#include "support/recording_shell.h"
#include "support/test_support.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Records progress and outcomes; runs the face's work on the calling thread, counting it.
class RecordingFace : public SessionFace {
 public:
  void show_progress(const Progress& progress) override {
    progress_.add(progress);
    if (on_progress) on_progress();
  }
  void run_ended(const Result<>& outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome ? std::string() : outcome.error().text());
  }
  std::optional<CommandReply> on_face_thread(const std::function<CommandReply()>& work) override {
    ++face_thread_calls;
    return work();
  }
  bool close_window() override {
    ++window_closes;
    return has_window;
  }

  std::vector<Progress> progress() const { return progress_.events(); }
  // Each ended run's error text, empty for a success.
  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

  bool has_window = false;
  std::atomic<int> face_thread_calls{0};
  std::atomic<int> window_closes{0};
  std::function<void()> on_progress;

 private:
  testing::ProgressRecord progress_;
  mutable std::mutex mutex_;
  std::vector<std::string> outcomes_;
};

// A pipeline that reports two steps, then runs until released and ends with `failure` (if any).
struct HeldRun {
  win::unique_handle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> going{false};
  std::optional<std::string> failure;

  PipelineJob job(ShellHandle& app) {
    return [this, &app]() -> Result<> {
      app.report_progress({10, "First"});
      going = true;
      ::WaitForSingleObject(release.get(), 30000);
      app.report_progress({90, "Second"});
      going = false;
      if (failure) return SetupError::message(*failure);
      return {};
    };
  }
  CommandSpec command(std::string_view name = "hold") {
    return {name,
            CommandSpec::Runs::Pipeline,
            {},
            [this](ShellHandle& app, const JsonValue&) -> Result<PipelineJob> { return job(app); }};
  }
  void wait_until_going() const {
    while (!going) std::this_thread::sleep_for(5ms);
  }
};

// A stand-in for exit_setup: counts its runs and asks for the exit as the real one does.
struct ExitRecorder {
  std::atomic<int> runs{0};
  CommandSpec command() {
    return {EXIT_COMMAND,
            CommandSpec::Runs::MainThread,
            [this](ShellHandle& app, const JsonValue&) {
              ++runs;
              app.exit(0);
              return CommandReply::ok("null");
            },
            {}};
  }
};

class SetupSessionTest : public ::testing::Test {
 protected:
  void open(std::vector<CommandSpec> commands) {
    commands_ = std::move(commands);
    session_.emplace(state_, commands_);
    session_->attach(face_);
  }

  SetupState state_{SetupMode::install, LaunchFlags{}};
  std::vector<CommandSpec> commands_;
  RecordingFace face_;
  std::optional<SetupSession> session_;
};

TEST_F(SetupSessionTest, APageRunReportsItsProgressThenItsOutcomeAndKeepsIt) {
  HeldRun held;
  held.failure = "It broke.";
  open({held.command()});
  EXPECT_FALSE(session_->last_outcome().has_value());
  std::optional<CommandReply> reply;
  std::thread page([&] { reply = session_->dispatch("hold", ""); });
  held.wait_until_going();
  EXPECT_TRUE(session_->run_going());
  ::SetEvent(held.release.get());
  page.join();

  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->json, "\"It broke.\"");
  const std::vector<Progress> progress = face_.progress();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].label, "First");
  EXPECT_EQ(progress[1].percent, 90);
  EXPECT_EQ(face_.outcomes(), std::vector<std::string>{"It broke."});
  std::optional<Result<>> kept = session_->last_outcome();
  ASSERT_TRUE(kept.has_value());
  ASSERT_FALSE(kept->has_value());
  EXPECT_EQ(kept->error().text(), "It broke.");
  EXPECT_FALSE(session_->run_going());
  EXPECT_EQ(session_->phase(), Phase::Open) << "a run's end does not close the session";
}

TEST_F(SetupSessionTest, ASilentRunRunsOnAThreadOfItsOwnInAnApartment) {
  open({});
  const DWORD caller = ::GetCurrentThreadId();
  DWORD runner = 0;
  HRESULT apartment = E_FAIL;
  Result<> outcome = session_->run("install", [&]() -> Result<> {
    runner = ::GetCurrentThreadId();
    // S_FALSE: the run's thread is already in an apartment of this kind.
    apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartment)) ::CoUninitialize();
    session_->report_progress({100, "Done"});
    return {};
  });
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_NE(runner, 0u);
  EXPECT_NE(runner, caller);
  EXPECT_EQ(apartment, S_FALSE);
  ASSERT_EQ(face_.progress().size(), 1u);
  EXPECT_EQ(face_.outcomes(), std::vector<std::string>{""});
}

TEST_F(SetupSessionTest, ASecondRunWhileOneIsGoingIsRefusedAsBusyAndReportsNothing) {
  HeldRun held;
  open({held.command(), held.command("another")});
  std::optional<CommandReply> first;
  std::thread page([&] { first = session_->dispatch("hold", "{}"); });
  held.wait_until_going();

  CommandReply second = session_->dispatch("another", "{}");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.json, json_quote(RUN_BUSY_TEXT));
  Result<> silent = session_->run("install", [] { return Result<>(); });
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind(), SetupError::Kind::Busy);
  EXPECT_EQ(face_.progress().size(), 1u) << "a refused run reported progress";
  EXPECT_TRUE(face_.outcomes().empty()) << "a refused run counted as an ended run";

  ::SetEvent(held.release.get());
  page.join();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(face_.outcomes(), std::vector<std::string>{""});
}

TEST_F(SetupSessionTest, ExitSetupDuringARunClosesOnceTheRunHasEnded) {
  HeldRun held;
  ExitRecorder exit;
  open({held.command(), held.command("another"), exit.command()});
  std::optional<CommandReply> run_reply;
  std::thread page([&] { run_reply = session_->dispatch("hold", ""); });
  held.wait_until_going();

  // Never fails, whatever its arguments; no run starts after it.
  CommandReply closing = session_->dispatch(EXIT_COMMAND, "[]");
  EXPECT_EQ(closing.status, 200);
  EXPECT_EQ(closing.json, "null");
  EXPECT_EQ(session_->phase(), Phase::Closing);
  EXPECT_TRUE(session_->owes_close_answer());
  CommandReply refused = session_->dispatch("another", "{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, json_quote(CLOSING_TEXT));

  session_->close_if_due();
  EXPECT_EQ(exit.runs, 0) << "the cleanup ran while the run was going";
  EXPECT_FALSE(session_->exit_code().has_value());

  ::SetEvent(held.release.get());
  page.join();
  EXPECT_EQ(run_reply->status, 200);
  session_->close_if_due();
  session_->close_if_due();
  EXPECT_EQ(exit.runs, 1);
  EXPECT_EQ(session_->exit_code(), 0);
}

TEST_F(SetupSessionTest, AWindowCloseDuringARunIsTheUsersClose) {
  struct Case {
    const char* what;
    bool has_window;
    Phase phase_after;
  };
  const auto cases = std::to_array<Case>({
      // The window's end comes back as the user's Close; the call itself closes nothing.
      {"with a window", true, Phase::Open},
      {"without a window", false, Phase::Closing},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldRun held;
    ExitRecorder exit;
    open({held.command(), exit.command()});
    face_.has_window = c.has_window;
    std::thread page([&] { static_cast<void>(session_->dispatch("hold", "")); });
    held.wait_until_going();
    const int closes = face_.window_closes;
    CommandReply reply = session_->dispatch("plugin:window|close", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(face_.window_closes, closes + 1);
    EXPECT_EQ(session_->phase(), c.phase_after);
    ::SetEvent(held.release.get());
    page.join();
    session_->close_if_due();
    EXPECT_EQ(exit.runs, c.has_window ? 0 : 1);
    EXPECT_EQ(session_->exit_code().has_value(), !c.has_window);
  }
}

TEST_F(SetupSessionTest, DispatchAnswersUnknownRefusedAndBadCalls) {
  std::atomic<int> runs{0};
  open({{"ping",
         CommandSpec::Runs::MainThread,
         [&](ShellHandle&, const JsonValue& args) {
           ++runs;
           return CommandReply::ok(args.dump());
         },
         {}}});
  struct Case {
    std::string_view name;
    std::string_view body;
    int status;
    std::string json;
  };
  const auto cases = std::to_array<Case>({
      {"ping", R"({"a":1})", 200, R"({"a":1})"},
      {"ping", "", 200, "{}"},
      {"pong", "", 404, "\"Command pong not found\""},
      {"ping", "[1]", 400,
       "\"invalid args for command `ping`: the arguments are not a JSON object\""},
      {"plugin:window|minimize", "", 200, "null"},
      {"plugin:window|set_title", "", 403,
       "\"The operation plugin:window|set_title is not allowed.\""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.body));
    CommandReply reply = session_->dispatch(c.name, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json, c.json);
  }
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(face_.face_thread_calls, 4) << "main-thread work went around the face's thread";
}

TEST_F(SetupSessionTest, TheFirstExitCodeStaysAndWaitsForTheRun) {
  HeldRun held;
  open({held.command()});
  std::thread page([&] { static_cast<void>(session_->dispatch("hold", "")); });
  held.wait_until_going();
  session_->request_exit(3);
  session_->request_exit(1);
  session_->request_close();
  EXPECT_EQ(session_->phase(), Phase::Exiting);
  EXPECT_FALSE(session_->exit_code().has_value()) << "the exit came before the run's end";
  ::SetEvent(held.release.get());
  session_->wait_for_run_end();
  page.join();
  EXPECT_EQ(session_->exit_code(), 3);
}

TEST_F(SetupSessionTest, AFaultInARunIsItsErrorNeverTheSetupsEnd) {
  open({});
  Result<> outcome =
      session_->run("install", []() -> Result<> { throw std::runtime_error("the fault"); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "task 1 (install) ended abnormally: the fault");
  EXPECT_TRUE(session_->run("install", [] { return Result<>(); }));
}

// The real commands: the run lock is the session's, taken on the run's thread.
class SessionRunLockTest : public SetupSessionTest {
 protected:
  SessionRunLockTest() {
    LayoutSources sources;
    sources.known_folder = [this](KnownFolder) -> std::optional<std::wstring> {
      return root_.path();
    };
    sources.environment_variable = [this](std::wstring_view name) -> std::optional<std::wstring> {
      if (name == L"LOCALAPPDATA") return root_ / L"Local";
      return std::nullopt;
    };
    set_layout_sources_for_testing(sources);
    open(std::vector<CommandSpec>(setup_commands().begin(), setup_commands().end()));
  }
  ~SessionRunLockTest() override { set_layout_sources_for_testing(std::nullopt); }

  TempDir root_;
  testing::RegistrySandbox registry_;
};

TEST_F(SessionRunLockTest, ARunWhileAnotherHoldsTheLockChangesNothingAndSaysWhy) {
  struct Case {
    const char* command;
    const char* arguments;
  };
  const auto cases = std::to_array<Case>({
      {"install", R"({"options":{"desktopShortcut":true}})"},
      {"uninstall", R"({"options":{"removeClips":true,"removeSettings":true}})"},
  });
  testing::make_dirs(root_ / L"Local\\Vorlen");
  testing::write_file(root_ / L"Local\\Vorlen\\vorlen.exe", "MZ installed");
  Result<RunLock> other_run = acquire_run_lock();
  ASSERT_TRUE(other_run.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandReply reply = session_->dispatch(c.command, c.arguments);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json, json_quote(RUN_BUSY_TEXT));
    EXPECT_TRUE(face_.progress().empty());
    EXPECT_EQ(testing::read_file(root_ / L"Local\\Vorlen\\vorlen.exe"), "MZ installed");
  }
}

TEST_F(SessionRunLockTest, ARunTakesTheLockAndLetsItGoAtItsEnd) {
  // Nothing is installed: the uninstall runs through; at its first event, the lock is held.
  std::optional<bool> lock_free_during_run;
  face_.on_progress = [&] {
    if (!lock_free_during_run) lock_free_during_run = acquire_run_lock().has_value();
  };
  CommandReply reply = session_->dispatch(
      "uninstall", R"({"options":{"removeClips":false,"removeSettings":false}})");
  ASSERT_EQ(reply.status, 200) << reply.json;
  ASSERT_TRUE(lock_free_during_run.has_value());
  EXPECT_FALSE(*lock_free_during_run);
  EXPECT_FALSE(face_.progress().empty());
  EXPECT_TRUE(acquire_run_lock().has_value());
}

}  // namespace
}  // namespace setup
