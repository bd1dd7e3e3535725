// The install and uninstall commands as the host runs them: each holds the run lock.
#include "commands/command_table.h"

#include <array>
#include <optional>
#include <thread>

#include "core/paths.h"
#include "core/run_lock.h"
#include "install/layout.h"
#include "support/recording_shell.h"
#include "support/test_support.h"
#include "win/com.h"

namespace setup {
namespace {

using testing::RecordingShell;
using testing::TempDir;

// Runs the install and uninstall commands through the command table against a temporary folder and
// checks how they use the run lock. The fixture points the known folders and LOCALAPPDATA at that
// folder, and run_on_own_thread prepares a command on the calling thread and runs its job on
// another. One test holds the lock itself and expects refusal; the other probes the lock from
// inside a run and again after it.
const CommandSpec& entry(std::string_view name) {
  for (const CommandSpec& command : setup_commands()) {
    if (command.name == name) return command;
  }
  ADD_FAILURE() << "no command " << name;
  return setup_commands().front();
}

// Runs a pipeline command to its end on a thread of its own, as the host does.
Result<> run_on_own_thread(ShellHandle& app, std::string_view name, const Json& arguments) {
  auto job = entry(name).prepare(app, arguments);
  if (!job) return SetupError::message(job.error());
  std::optional<Result<>> result;
  // The thread is joined in the same statement, so the references it captures to `job` and
  // `result` stay valid while it runs.
  std::thread([&] {
    // Constructed before the job is called and destroyed after it, so the whole pipeline runs
    // inside the apartment.
    win::ScopedComApartment com;
    result.emplace((*job)());
  }).join();
  return *result;
}

class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() {
    LayoutSources sources;
    // Both functions capture `this` and read `root_`, so they must not be called once the fixture
    // is gone; the destructor replaces them before the members are destroyed.
    sources.known_folder = [this](KnownFolder) -> std::optional<std::wstring> {
      return root_.path();
    };
    sources.environment_variable = [this](std::wstring_view name) -> std::optional<std::wstring> {
      if (name == L"LOCALAPPDATA") return root_ / L"Local";
      return std::nullopt;
    };
    set_layout_sources_for_testing(sources);
  }
  ~CommandTableTest() override { set_layout_sources_for_testing(std::nullopt); }

  TempDir root_;
  testing::RegistrySandbox registry_;
  SetupState state_{SetupMode::install, LaunchFlags{}};
};

TEST_F(CommandTableTest, ARunWhileAnotherHoldsTheLockChangesNothingAndSaysWhy) {
  struct Case {
    const char* command;
    Json arguments;
  };
  const auto cases = std::to_array<Case>({
      {"install", *parse_json(R"({"options":{"desktopShortcut":true}})")},
      {"uninstall", *parse_json(R"({"options":{"removeClips":true,"removeSettings":true}})")},
  });
  testing::make_dirs(root_ / L"Local\\Vorlen");
  testing::write_file(root_ / L"Local\\Vorlen\\vorlen.exe", "MZ installed");
  // Stays in scope to the end of the test, so both commands meet a lock that is already taken.
  Result<RunLock> other_run = try_acquire_run_lock();
  ASSERT_TRUE(other_run.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RecordingShell shell(&state_);
    Result<> result = run_on_own_thread(shell, c.command, c.arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), RUN_LOCK_BUSY_TEXT);
    // The refusal comes before the first event, so the page sees no progress from a run that never
    // began.
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(testing::read_file(root_ / L"Local\\Vorlen\\vorlen.exe"), "MZ installed");
  }
}

TEST_F(CommandTableTest, ARunTakesTheLockAndLetsItGoAtItsEnd) {
  // Nothing is installed: the uninstall runs through; at its first event, the lock is held.
  struct Probe : RecordingShell {
    using RecordingShell::RecordingShell;
    std::optional<bool> lock_free_during_run;
    void emit(std::string_view event, std::string_view payload) override {
      // Only the first event takes the sample. The probe's own lock, if it got one, is a temporary
      // that ends with this statement.
      if (!lock_free_during_run) lock_free_during_run = try_acquire_run_lock().has_value();
      RecordingShell::emit(event, payload);
    }
  } probe(&state_);
  Result<> result =
      run_on_own_thread(probe, "uninstall",
                        *parse_json(R"({"options":{"removeClips":false,"removeSettings":false}})"));
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(probe.lock_free_during_run.has_value());
  EXPECT_FALSE(*probe.lock_free_during_run);
  EXPECT_FALSE(probe.events().empty());
  // The job was destroyed when run_on_own_thread returned, so nothing of the run may still hold
  // the lock here.
  EXPECT_TRUE(try_acquire_run_lock().has_value());
}

}  // namespace
}  // namespace setup
