// The setup session driven directly, as both faces drive it: the page's commands through
// dispatch and the silent run through run, with a face that records what it is given.
#include "session/setup_session.h"

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "commands/command_table.h"
#include "core/paths.h"
#include "core/run_lock.h"
#include "install/layout.h"
#include "install/run_record.h"
#include "install/shortcuts.h"
#include "support/failing_step.h"
#include "support/recording_shell.h"
#include "support/test_support.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Records progress and outcomes; runs the face's work on the calling thread, counting it.
class RecordingFace : public SessionFace {
 public:
  // The hook runs after the event is recorded, on the thread that reports it, so a test can look
  // at the session from inside a run.
  void show_progress(const Progress& progress) override {
    progress_.add(progress);
    if (on_progress) on_progress();
  }
  // A run's end may be reported on another thread than the one that reads the outcomes, so both
  // sides take the mutex.
  void run_ended(const Result<>& outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome ? std::string() : outcome.error().text());
  }
  // The work runs inline and the optional is filled each time; the count shows how many calls went
  // by way of the face.
  std::optional<CommandReply> on_face_thread(const std::function<CommandReply()>& work) override {
    ++face_thread_calls;
    return work();
  }
  // The return value tells the session whether there was a window to close. The request is counted
  // in both cases.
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
  // A manual-reset event stays set, so it does not matter whether the job is already waiting when
  // the test sets it.
  win::unique_handle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // Set after the first report and cleared after the second, so a test that sees it true knows
  // that "First" has been delivered and "Second" has not.
  std::atomic<bool> going{false};
  std::optional<std::string> failure;

  // The job refers to this object and to the shell handle, so both have to outlive the run. The
  // tests join the dispatching thread before the HeldRun goes out of scope.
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
  // A pipeline command leaves the main-thread handler empty and fills in the last field, which
  // makes the job. Commands made from the same HeldRun share its event and its flag.
  CommandSpec command(std::string_view name = "hold") {
    return {name,
            CommandSpec::Runs::Pipeline,
            {},
            [this](ShellHandle& app, const JsonValue&) -> Result<PipelineJob> { return job(app); }};
  }
  // The loop has no time limit and ends when a job sets the flag, so call it after starting a run
  // that will not be refused.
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
              // The count goes up before the exit is asked for, so a second cleanup would show
              // even if its exit code changed nothing.
              ++runs;
              app.exit(0);
              return CommandReply::ok("null");
            },
            {}};
  }
};

// A stand-in for the installed Vorlen: whether it runs, and each start, in a journal shared with
// the exit_setup stand-in so that their order shows.
struct FakeLauncher : VorlenLauncher {
  explicit FakeLauncher(std::vector<std::string>& journal) : journal(journal) {}
  bool is_running() override { return running; }
  // The journal entry comes before the result is decided, so a start that fails leaves a trace as
  // well.
  Result<> start(ShellHandle&) override {
    journal.push_back("start");
    // What the session starts is not seen running, so that only its own state can stop a
    // second start.
    if (!start_works) return SetupError::message("Vorlen could not be started.");
    return {};
  }

  std::vector<std::string>& journal;
  std::atomic<bool> running{false};
  bool start_works = true;
  // Called by closing_run while its run goes (the window's frame closing meanwhile).
  std::function<void()> during_run;
};

// A stand-in for exit_setup that writes its runs into the journal and asks for the exit.
CommandSpec journaled_exit(std::vector<std::string>& journal) {
  return {EXIT_COMMAND,
          CommandSpec::Runs::MainThread,
          [&journal](ShellHandle& app, const JsonValue&) {
            journal.push_back("exit");
            app.exit(0);
            return CommandReply::ok("null");
          },
          {}};
}

// The page's launch_vorlen: it starts the same installed Vorlen, as the real command does, and
// what it starts runs.
CommandSpec page_launch(FakeLauncher& launcher, std::vector<std::string>& journal) {
  return {LAUNCH_COMMAND,
          CommandSpec::Runs::MainThread,
          [&launcher, &journal](ShellHandle& app, const JsonValue&) {
            journal.push_back("page");
            Result<> started = launcher.start(app);
            if (started) launcher.running = true;
            return started ? CommandReply::ok("null") : CommandReply::error(started.error().text());
          },
          {}};
}

enum class RunEnd { Succeeds, SucceedsWithVorlenBack, StepFails, VorlenStays, RefusedByLock };

// An install or uninstall that first closes a running Vorlen (unless it stays) and reports what
// its closing step found and did, as the pipelines do, then ends as told.
CommandSpec closing_run(std::string_view name, FakeLauncher& launcher, RunEnd end) {
  return {name,
          CommandSpec::Runs::Pipeline,
          {},
          [&launcher, end](ShellHandle&, const JsonValue&) -> Result<PipelineJob> {
            return PipelineJob([&launcher, end]() -> RunReport {
              if (launcher.during_run) launcher.during_run();
              RunReport report;
              if (launcher.running) report.closing.running = report.closing.asked = {7};
              if (end == RunEnd::VorlenStays) {
                report.closing.still_running = report.closing.running;
                report.result = SetupError::vorlen_running();
                return report;
              }
              // Started again meanwhile (by the user) when the run ends with Vorlen back.
              launcher.running = end == RunEnd::SucceedsWithVorlenBack;
              if (end == RunEnd::StepFails) {
                report.result = SetupError::message("The uninstaller could not be replaced.");
              }
              return report;
            });
          }};
}

class SetupSessionTest : public ::testing::Test {
 protected:
  // The face and the launcher are attached before any command is dispatched. Opening again
  // replaces the session, while state_ and face_ live on, so their earlier contents carry over
  // between the cases of a loop.
  void open(std::vector<CommandSpec> commands) {
    commands_ = std::move(commands);
    session_.emplace(state_, commands_);
    session_->attach(face_);
    session_->attach_launcher(launcher_);
  }

  SetupState state_{SetupMode::install, LaunchFlags{}};
  std::vector<CommandSpec> commands_;
  RecordingFace face_;
  std::vector<std::string> journal_;
  // The launcher keeps a reference to the journal, so journal_ has to be declared before it.
  FakeLauncher launcher_{journal_};
  // Declared last and so destroyed first, while the state, the commands, the face and the launcher
  // it was given still exist.
  std::optional<SetupSession> session_;
};

TEST_F(SetupSessionTest, APageRunReportsItsProgressThenItsOutcomeAndKeepsIt) {
  HeldRun held;
  held.failure = "It broke.";
  open({held.command()});
  EXPECT_FALSE(session_->last_outcome().has_value());
  std::optional<CommandReply> reply;
  // dispatch returns once the run has ended, so it needs a thread of its own while the test
  // releases the run. The reply is read after the join, which makes the access safe without a
  // lock.
  std::thread page([&] { reply = session_->dispatch("hold", ""); });
  held.wait_until_going();
  EXPECT_TRUE(session_->run_going());
  ::SetEvent(held.release.get());
  page.join();

  ASSERT_TRUE(reply);
  // A failed run answers 400 with its error text as a JSON string.
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->json, "\"It broke.\"");
  const std::vector<Progress> progress = face_.progress();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].label, "First");
  EXPECT_EQ(progress[1].percent, 90);
  EXPECT_EQ(face_.outcomes(), std::vector<std::string>{"It broke."});
  // There are two layers: the outer optional tells whether a run has ended, the inner result
  // whether it succeeded. Before the first run the outer one was empty.
  std::optional<Result<>> kept = session_->last_outcome();
  ASSERT_TRUE(kept.has_value());
  ASSERT_FALSE(kept->has_value());
  EXPECT_EQ(kept->error().text(), "It broke.");
  EXPECT_FALSE(session_->run_going());
  EXPECT_EQ(session_->phase(), Phase::Open) << "a run's end does not close the session";
}

// The run's thread is in no COM apartment when it starts: under Wine entering one first starts the
// desktop, which the run's first line does not wait for (the shortcut step enters its own).
TEST_F(SetupSessionTest, ASilentRunRunsOnAThreadOfItsOwnInNoApartment) {
  open({});
  const DWORD caller = ::GetCurrentThreadId();
  DWORD runner = 0;
  HRESULT apartment = E_FAIL;
  Result<> outcome = session_->run("install", [&]() -> Result<> {
    runner = ::GetCurrentThreadId();
    // S_OK: the run's thread was in no apartment (S_FALSE: it was in one already).
    apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartment)) ::CoUninitialize();
    session_->report_progress({100, "Done"});
    return {};
  });
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_NE(runner, 0u);
  EXPECT_NE(runner, caller);
  EXPECT_EQ(apartment, S_OK);
  ASSERT_EQ(face_.progress().size(), 1u);
  EXPECT_EQ(face_.outcomes(), std::vector<std::string>{""});
}

TEST_F(SetupSessionTest, ASecondRunWhileOneIsGoingIsRefusedAsBusyAndReportsNothing) {
  HeldRun held;
  // Both commands would wait on the same event, but the second is expected to be turned away
  // before its job starts.
  open({held.command(), held.command("another")});
  std::optional<CommandReply> first;
  std::thread page([&] { first = session_->dispatch("hold", "{}"); });
  held.wait_until_going();

  // This call comes from the test's own thread and has to return while the first run is still
  // held; if it waited for its turn, the release below would not be reached in time.
  CommandReply second = session_->dispatch("another", "{}");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.json, json_quote(RUN_BUSY_TEXT));
  // The silent way in is refused by the same rule, here as an error of kind Busy instead of a
  // reply.
  Result<> silent = session_->run("install", [] { return Result<>(); });
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind(), SetupError::Kind::Busy);
  // The one event is "First" from the held run.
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
  // The close has been accepted but not carried out; the run has to end first.
  EXPECT_TRUE(session_->owes_close_answer());
  // A run is still going, so busy would be true as well, but the closing session answers first and
  // with its own text.
  CommandReply refused = session_->dispatch("another", "{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, json_quote(CLOSING_TEXT));

  // With a run going this call does nothing and the close stays pending. It becomes due when the
  // run has ended.
  session_->close_if_due();
  EXPECT_EQ(exit.runs, 0) << "the cleanup ran while the run was going";
  EXPECT_FALSE(session_->exit_code().has_value());

  ::SetEvent(held.release.get());
  page.join();
  EXPECT_EQ(run_reply->status, 200);
  // Called twice on purpose: the first call runs the cleanup, the second has to find nothing left
  // to do, so the count stays at 1.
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
    // face_ is shared by both cases and its counter keeps rising, so the check compares with the
    // value taken just before the call.
    const int closes = face_.window_closes;
    CommandReply reply = session_->dispatch("plugin:window|close", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(face_.window_closes, closes + 1);
    EXPECT_EQ(session_->phase(), c.phase_after);
    ::SetEvent(held.release.get());
    page.join();
    session_->close_if_due();
    // With a window the session waits for the user's Close, which this test does not send, so the
    // exit command does not run. Without one, the call itself counts as the close, and the cleanup
    // follows once the run has ended.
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
           // The handler sends its arguments back, so the reply shows what dispatch made of the
           // body.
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
    // Each kind of refusal has its own status: 404 for an unknown command, 400 for arguments that
    // are not an object, 403 for a window operation that is not allowed. An allowed one answers
    // null.
    CommandReply reply = session_->dispatch(c.name, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json, c.json);
  }
  // Three calls name ping, but the one with an array as its arguments is refused before the
  // handler, which leaves two runs.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(face_.face_thread_calls, 4) << "main-thread work went around the face's thread";
}

TEST_F(SetupSessionTest, TheFirstExitCodeStaysAndWaitsForTheRun) {
  HeldRun held;
  open({held.command()});
  std::thread page([&] { static_cast<void>(session_->dispatch("hold", "")); });
  held.wait_until_going();
  // The first code, 3, is kept: the later 1 does not replace it, and the close request after it
  // does not turn Exiting back into Closing.
  session_->request_exit(3);
  session_->request_exit(1);
  session_->request_close();
  EXPECT_EQ(session_->phase(), Phase::Exiting);
  EXPECT_FALSE(session_->exit_code().has_value()) << "the exit came before the run's end";
  ::SetEvent(held.release.get());
  // It returns when the run is over, and the exit code is then visible without a call to
  // close_if_due.
  session_->wait_for_run_end();
  page.join();
  EXPECT_EQ(session_->exit_code(), 3);
}

TEST_F(SetupSessionTest, AFaultInARunIsItsErrorNeverTheSetupsEnd) {
  open({});
  Result<> outcome =
      session_->run("install", []() -> Result<> { throw std::runtime_error("the fault"); });
  ASSERT_FALSE(outcome);
  // The exception's text is kept behind the task's number and the run's name.
  EXPECT_EQ(outcome.error().text(), "task 1 (install) ended abnormally: the fault");
  // The session takes the next run after a fault, so the failed one did not leave it marked as
  // busy.
  EXPECT_TRUE(session_->run("install", [] { return Result<>(); }));
}

// The standard library's own faults (thrown through the program's throw helpers) end the run the
// same way, with the library's text, formatted values included.
TEST_F(SetupSessionTest, AContainerFaultInARunIsItsErrorWithTheLibrarysText) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string expected;
  };
  const auto cases = std::to_array<Case>({
      {"a length error",
       [] {
         std::vector<int> values;
         values.reserve(values.max_size() + 1);
       },
       "vector::reserve"},
      {"an index out of range",
       [] {
         std::string text = "abc";
         static_cast<void>(text.at(text.size() + 2));
       },
       "basic_string::at: __n (which is 5) >= this->size() (which is 3)"},
  });
  open({});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Result<> outcome = session_->run("install", [&]() -> Result<> {
      c.fault();
      return {};
    });
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().text(),
              "task " + std::to_string(i + 1) + " (install) ended abnormally: " + c.expected)
        << c.what;
  }
}

// How the page (or its absence) ended the setup after a run, the columns of the restart table.
enum class SetupEnd : uint8_t {
  FrameAfterRun,   // the window closed by its frame once the run had ended
  FrameDuringRun,  // the window closed by its frame while the run went
  ExitOnly,        // the page's Close: exit_setup alone
  LaunchThenExit,  // the page's launch_vorlen, then exit_setup
  Silent,          // no page: the end of a silent run
};
constexpr auto SETUP_ENDS =
    std::to_array<SetupEnd>({SetupEnd::FrameAfterRun, SetupEnd::FrameDuringRun, SetupEnd::ExitOnly,
                             SetupEnd::LaunchThenExit, SetupEnd::Silent});

// What starts Vorlen at the end of the setup, and how often, in the journal's words.
std::vector<std::string> journal_of(char expected) {
  switch (expected) {
    case 'E':                            // the session starts it, once, before the page left
    case 'S': return {"start", "exit"};  // the session starts it, once
    case 'P': return {"page", "start", "exit"};  // the page's launch_vorlen, and nothing more
    default: return {"exit"};                    // nothing starts it
  }
}

// The session owns every start of Vorlen after a run: a table over every mode, outcome and way
// the setup ended, with what starts Vorlen (E: the session, once, as the run ends and before the
// page has gone; S: the session, once, at the Close; P: the page's own start and no second one;
// N: nothing). After an update with the page that succeeded, Vorlen runs again as soon as the
// run has ended, however the page then goes (Vorlen started the update and exited), and the
// page's own start adds none; after a failure that had closed it, or a failed update, the Close
// starts it; a silent run starts what it closed; an uninstall, a run refused by another setup's
// lock, a Vorlen that stayed running and one that runs again already start nothing.
TEST(SetupSessionRestart, EveryModeOutcomeAndEndStartsVorlenAsTheSessionDecides) {
  struct Case {
    const char* what;
    SetupMode mode;
    bool vorlen_running;  // before the run
    RunEnd end;
    // One per SetupEnd, in its order: frame after, frame during, exit only, launch+exit, silent.
    std::string_view starts;
  };
  const auto cases = std::to_array<Case>({
      {"first install", SetupMode::install, false, RunEnd::Succeeds, "NNNPN"},
      {"failed first install", SetupMode::install, false, RunEnd::StepFails, "NNNPN"},
      {"install refused by the lock", SetupMode::install, false, RunEnd::RefusedByLock, "NNNPN"},
      {"reinstall that closed Vorlen", SetupMode::install, true, RunEnd::Succeeds, "NNNPS"},
      {"failed reinstall that closed Vorlen", SetupMode::install, true, RunEnd::StepFails, "SSSPS"},
      {"reinstall, Vorlen stayed running", SetupMode::install, true, RunEnd::VorlenStays, "NNNPN"},
      {"reinstall refused by the lock", SetupMode::install, true, RunEnd::RefusedByLock, "NNNPN"},
      {"update", SetupMode::update, false, RunEnd::Succeeds, "EEEEN"},
      {"update, Vorlen started again before it ended", SetupMode::update, false,
       RunEnd::SucceedsWithVorlenBack, "NNNNN"},
      {"failed update", SetupMode::update, false, RunEnd::StepFails, "SSSPS"},
      {"update refused by the lock", SetupMode::update, false, RunEnd::RefusedByLock, "NNNPN"},
      {"update that closed Vorlen", SetupMode::update, true, RunEnd::Succeeds, "EEEES"},
      {"failed update that closed Vorlen", SetupMode::update, true, RunEnd::StepFails, "SSSPS"},
      {"update, Vorlen stayed running", SetupMode::update, true, RunEnd::VorlenStays, "NNNPN"},
      {"update over Vorlen refused by the lock", SetupMode::update, true, RunEnd::RefusedByLock,
       "NNNPN"},
      {"uninstall", SetupMode::uninstall, false, RunEnd::Succeeds, "NNNPN"},
      {"uninstall that closed Vorlen", SetupMode::uninstall, true, RunEnd::Succeeds, "NNNPN"},
      {"failed uninstall that closed Vorlen", SetupMode::uninstall, true, RunEnd::StepFails,
       "NNNPN"},
      {"uninstall, Vorlen stayed running", SetupMode::uninstall, true, RunEnd::VorlenStays,
       "NNNPN"},
      {"uninstall refused by the lock", SetupMode::uninstall, false, RunEnd::RefusedByLock,
       "NNNPN"},
  });
  for (const Case& c : cases) {
    ASSERT_EQ(c.starts.size(), SETUP_ENDS.size()) << c.what;
    for (size_t column = 0; column < SETUP_ENDS.size(); ++column) {
      const SetupEnd how = SETUP_ENDS[column];
      SCOPED_TRACE(std::string(c.what) + ", end " + std::to_string(column));
      std::vector<std::string> journal;
      FakeLauncher launcher(journal);
      launcher.running = c.vorlen_running;
      const std::string_view run_name = c.mode == SetupMode::uninstall ? "uninstall" : "install";
      std::vector<CommandSpec> commands = {closing_run(run_name, launcher, c.end),
                                           page_launch(launcher, journal), journaled_exit(journal)};
      SetupState state(c.mode, {.uninstall = c.mode == SetupMode::uninstall,
                                .update = c.mode == SetupMode::update});
      SetupSession session(state, commands);
      RecordingFace face;
      session.attach(face);
      session.attach_launcher(launcher);
      session.set_silent(how == SetupEnd::Silent);
      if (how == SetupEnd::FrameDuringRun) launcher.during_run = [&] { session.request_close(); };
      {
        std::optional<RunLock> other_setup;
        if (c.end == RunEnd::RefusedByLock) {
          Result<RunLock> held = acquire_run_lock();
          ASSERT_TRUE(held.has_value());
          other_setup.emplace(std::move(*held));
        }
        CommandReply reply = session.dispatch(run_name, "{}");
        const bool succeeds = c.end == RunEnd::Succeeds || c.end == RunEnd::SucceedsWithVorlenBack;
        EXPECT_EQ(reply.status, succeeds ? 200 : 400) << reply.json;
      }
      // The run's answer is what the page waits for before it goes.
      EXPECT_EQ(journal, c.starts[column] == 'E' ? std::vector<std::string>{"start"}
                                                 : std::vector<std::string>{})
          << "what had started when the run ended";
      switch (how) {
        // During the run, or at once for a run that never started (a second Close does nothing).
        case SetupEnd::FrameDuringRun:
        case SetupEnd::FrameAfterRun:
        case SetupEnd::Silent: session.request_close(); break;
        case SetupEnd::LaunchThenExit:
          EXPECT_EQ(session.dispatch(LAUNCH_COMMAND, "").status, 200);
          [[fallthrough]];
        case SetupEnd::ExitOnly: EXPECT_EQ(session.dispatch(EXIT_COMMAND, "").status, 200); break;
      }
      session.close_if_due();
      session.close_if_due();
      EXPECT_EQ(journal, journal_of(c.starts[column]));
      EXPECT_EQ(session.exit_code(), 0);
    }
  }
  // The page's start failed (the page ignores it and leaves): the Close tries once more.
  std::vector<std::string> journal;
  FakeLauncher launcher(journal);
  launcher.start_works = false;
  std::vector<CommandSpec> commands = {closing_run("install", launcher, RunEnd::StepFails),
                                       page_launch(launcher, journal), journaled_exit(journal)};
  SetupState state(SetupMode::update, {.update = true});
  SetupSession session(state, commands);
  session.attach_launcher(launcher);
  EXPECT_EQ(session.dispatch("install", "{}").status, 400);
  EXPECT_EQ(session.dispatch(LAUNCH_COMMAND, "").status, 400);
  EXPECT_EQ(session.dispatch(EXIT_COMMAND, "").status, 200);
  session.close_if_due();
  EXPECT_EQ(journal, (std::vector<std::string>{"page", "start", "start", "exit"}));
  // The start as an update ends failed: the Close tries once more.
  journal.clear();
  std::vector<CommandSpec> update_commands = {closing_run("install", launcher, RunEnd::Succeeds),
                                              journaled_exit(journal)};
  SetupSession updating(state, update_commands);
  updating.attach_launcher(launcher);
  EXPECT_EQ(updating.dispatch("install", "{}").status, 200);
  EXPECT_EQ(journal, std::vector<std::string>{"start"});
  EXPECT_EQ(updating.dispatch(EXIT_COMMAND, "").status, 200);
  updating.close_if_due();
  EXPECT_EQ(journal, (std::vector<std::string>{"start", "start", "exit"}));
}

// The lifecycle's one rule: each event moves the state up, or a run's end back to Open, or
// nowhere; every pair not listed here is refused.
TEST(SessionLifecycle, EachEventMovesTheStateOnlyWhereTheRuleSays) {
  using enum SessionState;
  using Event = SessionEvent;
  struct Move {
    SessionState from;
    Event event;
    SessionState to;
  };
  const auto moves = std::to_array<Move>({
      {Open, Event::RunStarts, Running},
      {Open, Event::CloseAsked, Closing},
      {Open, Event::ExitAsked, Exiting},
      {Running, Event::RunEnds, Open},
      {Running, Event::CloseAsked, RunningThenClose},
      {Running, Event::ExitAsked, RunningThenExit},
      {RunningThenClose, Event::RunEnds, Closing},
      {RunningThenClose, Event::ExitAsked, RunningThenExit},
      {Closing, Event::CloseCarriedOut, Leaving},
      {Closing, Event::ExitAsked, Exiting},
      {Leaving, Event::ExitAsked, Exiting},
      {RunningThenExit, Event::RunEnds, Exiting},
  });
  const auto states = std::to_array<SessionState>(
      {Open, Running, RunningThenClose, Closing, Leaving, RunningThenExit, Exiting});
  const auto events = std::to_array<Event>({Event::RunStarts, Event::RunEnds, Event::CloseAsked,
                                            Event::CloseCarriedOut, Event::ExitAsked});
  for (SessionState from : states) {
    for (Event event : events) {
      SCOPED_TRACE(std::to_string(static_cast<int>(from)) + " by " +
                   std::to_string(static_cast<int>(event)));
      std::optional<SessionState> expected;
      for (const Move& move : moves) {
        if (move.from == from && move.event == event) expected = move.to;
      }
      EXPECT_EQ(next_state(from, event), expected);
    }
  }
}

TEST_F(SetupSessionTest, AFrameCloseDuringAFailingUpdateStartsVorlenOnceTheRunHasEnded) {
  HeldRun held;
  held.failure = "The uninstaller could not be replaced.";
  std::vector<CommandSpec> commands = {held.command(), journaled_exit(journal_)};
  // The session is built here because the fixture's state is in install mode, where a failed run
  // that closed no Vorlen leads to no start.
  SetupState state(SetupMode::update, {.update = true});
  SetupSession session(state, commands);
  session.attach(face_);
  session.attach_launcher(launcher_);
  std::thread page([&] { static_cast<void>(session.dispatch("hold", "")); });
  held.wait_until_going();
  // The close comes while the run is going and before its failure is known, so whether to start
  // Vorlen can be decided only after the run.
  session.request_close();
  session.close_if_due();
  EXPECT_TRUE(journal_.empty()) << "Vorlen was started while the update was still going";
  ::SetEvent(held.release.get());
  page.join();
  // Now the failure is known and the close is due. The repeated call must not start Vorlen a
  // second time.
  session.close_if_due();
  session.close_if_due();
  EXPECT_EQ(journal_, (std::vector<std::string>{"start", "exit"}));
}

TEST_F(SetupSessionTest, OnlyTheLastRunCountsAndARunningVorlenIsNotStartedAgain) {
  struct Case {
    const char* what;
    std::vector<RunEnd> runs;
    bool user_started_vorlen;  // after the runs, before the Close
    std::vector<std::string> journal;
  };
  const auto cases = std::to_array<Case>({
      {"a failure, then a retry that succeeds",
       {RunEnd::StepFails, RunEnd::Succeeds},
       false,
       {"exit"}},
      {"a success, then a retry that fails",
       {RunEnd::Succeeds, RunEnd::StepFails},
       false,
       {"start", "exit"}},
      {"a failure, then Vorlen started by the user", {RunEnd::StepFails}, true, {"exit"}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> journal;
    FakeLauncher launcher(journal);
    std::vector<CommandSpec> commands = {journaled_exit(journal)};
    for (size_t i = 0; i < c.runs.size(); ++i) {
      commands.push_back(closing_run(i == 0 ? "first" : "second", launcher, c.runs[i]));
    }
    // Reinstalls over a running Vorlen: each run's closing step ends it.
    SetupState state(SetupMode::install, {});
    SetupSession session(state, commands);
    session.attach_launcher(launcher);
    launcher.running = true;
    static_cast<void>(session.dispatch("first", "{}"));
    launcher.running = true;
    if (c.runs.size() > 1) static_cast<void>(session.dispatch("second", "{}"));
    launcher.running = c.user_started_vorlen;
    session.request_close();
    session.close_if_due();
    EXPECT_EQ(journal, c.journal);
  }
}

// The real commands: the run lock is the session's, taken on the run's thread.
class SessionRunLockTest : public SetupSessionTest {
 protected:
  SessionRunLockTest() {
    LayoutSources sources;
    // Known folders of every kind lead to the temporary root, and LOCALAPPDATA to Local below it,
    // so the real commands work inside the test's own folder.
    sources.known_folder = [this](KnownFolder) -> std::optional<std::wstring> {
      return root_.path();
    };
    sources.environment_variable = [this](std::wstring_view name) -> std::optional<std::wstring> {
      if (name == L"LOCALAPPDATA") return root_ / L"Local";
      return std::nullopt;
    };
    // The sources are in place before the session gets the real commands, which look up their
    // folders through them.
    set_layout_sources_for_testing(sources);
    open(std::vector<CommandSpec>(setup_commands().begin(), setup_commands().end()));
  }
  // The lambdas read root_, so the override ends here, before the members of this class are
  // destroyed.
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
  // The text marks the installed program: an install that got through would replace it and an
  // uninstall would remove it, so reading it back shows that neither touched it.
  testing::write_file(root_ / L"Local\\Vorlen\\vorlen.exe", "MZ installed");
  // Held through both cases, since a lock let go between them would allow the second run to start.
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
    // The attempt is made once, at the first event, on the thread that reports it. A lock gained
    // here would be dropped at the end of the statement, so the probe does not block the run.
    if (!lock_free_during_run) lock_free_during_run = acquire_run_lock().has_value();
  };
  CommandReply reply = session_->dispatch(
      "uninstall", R"({"options":{"removeClips":false,"removeSettings":false}})");
  ASSERT_EQ(reply.status, 200) << reply.json;
  // An empty optional would mean that no event came and the lock was not tested, which is
  // different from finding it held.
  ASSERT_TRUE(lock_free_during_run.has_value());
  EXPECT_FALSE(*lock_free_during_run);
  EXPECT_FALSE(face_.progress().empty());
  // The run has let go of the lock by the time its reply is back.
  EXPECT_TRUE(acquire_run_lock().has_value());
}

// A killed run's record is dealt with as soon as a session starts (before the page's survey)
// and before each run, but only while the run lock is free: a run that holds it owns the state.
TEST_F(SessionRunLockTest, EarlierRunsAreRecoveredFirstAndOnlyWithTheLock) {
  const std::wstring install_dir = root_ / L"Local\\Vorlen";
  const std::wstring made = join_path(install_dir, L"vorlen.exe.new");
  const std::wstring record = join_path(records_dir(install_dir), L"9-1-1.run");
  auto write_killed_run = [&] {
    testing::make_dirs(records_dir(install_dir));
    testing::write_file(made, "MZ partial");
    testing::write_file(
        record, record_header(false) + "\n" +
                    *record_line({.kind = Undo::Kind::delete_new_file, .path = made}) + "\n");
  };
  testing::make_dirs(install_dir);
  write_killed_run();
  {
    Result<RunLock> other_run = acquire_run_lock();
    ASSERT_TRUE(other_run.has_value());
    SetupState state(SetupMode::install, {});
    SetupSession held(state, {});
    EXPECT_TRUE(testing::path_exists(record)) << "recovered while another run held the lock";
    EXPECT_TRUE(testing::path_exists(made));
  }
  SetupState state(SetupMode::install, {});
  SetupSession starting(state, {});
  EXPECT_FALSE(testing::path_exists(record));
  EXPECT_FALSE(testing::path_exists(made));
  // A record left meanwhile (by another setup that was killed) goes before the next run.
  write_killed_run();
  CommandReply reply = session_->dispatch(
      "uninstall", R"({"options":{"removeClips":false,"removeSettings":false}})");
  ASSERT_EQ(reply.status, 200) << reply.json;
  EXPECT_FALSE(testing::path_exists(record));
  EXPECT_FALSE(testing::path_exists(made));
}

// A real install through the session: its thread is in no apartment at the first line, its
// shortcut step writes the links in an apartment of its own, and leaves it whether the run then
// goes on to its end or fails and is rolled back.
TEST_F(SessionRunLockTest, TheShortcutStepWritesInAnApartmentItLeavesOnEveryPath) {
  struct Case {
    const char* what;
    bool shortcut_step_fails;  // after writing the links
  };
  const auto cases = std::to_array<Case>({
      {"an install whose shortcut step fails once its links are written", true},
      {"an install that succeeds", false},
  });
  Result<InstallLayout> layout = resolve_layout();
  ASSERT_TRUE(layout.has_value());
  const std::wstring link = start_menu_shortcut_path(layout->start_menu_dir);
  auto probe = [] {
    HRESULT joined = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(joined)) ::CoUninitialize();
    return joined;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HRESULT> at_first_line;
    std::vector<HRESULT> after_shortcuts;
    bool link_written = false;
    face_.on_progress = [&] {
      if (at_first_line.empty()) at_first_line.push_back(probe());
      if (!c.shortcut_step_fails && face_.progress().back().percent == 100) {
        after_shortcuts.push_back(probe());
      }
    };
    std::optional<testing::FailingInstallStep> failing;
    if (c.shortcut_step_fails) {
      failing.emplace(InstallStep::shortcuts, [&] {
        link_written = testing::path_exists(link);
        after_shortcuts.push_back(probe());
      });
    }
    const bool link_before = testing::path_exists(link);
    CommandReply reply = session_->dispatch("install", R"({"options":{"desktopShortcut":true}})");
    EXPECT_EQ(reply.status, c.shortcut_step_fails ? 400 : 200) << reply.json;
    EXPECT_EQ(at_first_line, std::vector<HRESULT>{S_OK}) << "in an apartment at the first line";
    EXPECT_EQ(after_shortcuts, std::vector<HRESULT>{S_OK}) << "the shortcut step left none";
    if (c.shortcut_step_fails) {
      EXPECT_TRUE(link_written);
      EXPECT_EQ(testing::path_exists(link), link_before) << "the failed run's link stayed";
    } else {
      EXPECT_TRUE(testing::path_exists(link));
    }
  }
}

}  // namespace
}  // namespace setup
