// Runs with no page: progress lines, the desktop shortcut choice, exit codes and the cleanup.
#include "launch/silent_run.h"

#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include "core/paths.h"
#include "core/run_lock.h"
#include "install/install.h"
#include "install/registration.h"
#include "install/shortcuts.h"
#include "processes/processes.h"
#include "support/com_apartment.h"
#include "support/failing_step.h"
#include "support/recording_shell.h"
#include "support/test_profile.h"
#include "support/test_support.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::path_exists;
using testing::RegistrySandbox;
using testing::ScopedTestProfile;
using testing::TempDir;

// The earlier installs that set the scene run on the main thread, outside any silent run.
const ::testing::Environment* const com_apartment =
    ::testing::AddGlobalTestEnvironment(new testing::ComApartmentEnvironment);

// Percents are cut down to a whole number, never rounded: 79.999 gives " 79%", so a step's figure
// is not shown before it is reached. The number is padded to three columns, values outside 0 to
// 100 are clamped, and NaN, which no comparison would clamp, counts as 0.
TEST(SilentRun, ProgressLines) {
  struct Case {
    double percent;
    const char* label;
    const char* line;
  };
  const auto cases = std::to_array<Case>({
      {2, "Closing Vorlen", "  2% Closing Vorlen"},
      {10.4, "Copying files", " 10% Copying files"},
      {79.999, "Copying files", " 79% Copying files"},
      {80, "Copying files", " 80% Copying files"},
      {100, "Done", "100% Done"},
      {-3, "x", "  0% x"},
      {250, "x", "100% x"},
      {std::numeric_limits<double>::quiet_NaN(), "x", "  0% x"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(progress_line(c.percent, c.label), c.line);
  }
}

// An update follows the link that is there, even when no version is found. An install does the
// same over an existing version, but wants a link when nothing is installed, and an empty version
// string counts as nothing installed.
TEST(SilentRun, DesktopShortcutFollowsTheInstallScreensRule) {
  struct Case {
    const char* what;
    SetupMode mode;
    std::optional<std::wstring> installed_version;
    bool has_desktop_shortcut;
    bool desktop_shortcut;
  };
  const auto cases = std::to_array<Case>({
      {"first install", SetupMode::install, std::nullopt, false, true},
      {"first install, empty version", SetupMode::install, L"", false, true},
      {"reinstall with a link", SetupMode::install, L"0.1.0", true, true},
      {"reinstall without a link", SetupMode::install, L"0.1.0", false, false},
      {"update with a link", SetupMode::update, L"0.0.9", true, true},
      {"update without a link", SetupMode::update, L"0.0.9", false, false},
      {"update of nothing installed", SetupMode::update, std::nullopt, false, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupContext context;
    context.mode = c.mode;
    context.installed_version = c.installed_version;
    context.has_desktop_shortcut = c.has_desktop_shortcut;
    EXPECT_EQ(default_desktop_shortcut(context), c.desktop_shortcut);
  }
}

// Records what a silent run writes, and when the command table's exit_setup schedules the
// cleanup (the real commands otherwise).
struct RecordedIo {
  // The lines in the order they were written, progress and error text alike; a failed run's error
  // is the last of them.
  std::vector<std::string> lines;
  // Counts the calls of the recording exit_setup: 1 after a run that was carried out, whether it
  // succeeded or failed, and 0 after a refused one.
  int cleanups = 0;
  std::vector<std::wstring> pending_at_cleanup;
  // Backs the span that commands() returns, so this object must outlive the run that uses the
  // span.
  std::vector<CommandSpec> table;

  // The callback keeps a pointer to this object, which must therefore stay where it is during the
  // run. The line arrives as a view and is copied into a string, since the view need not outlast
  // the call.
  SilentRunIo io() {
    return {.write_line = [this](std::string_view line) { lines.emplace_back(line); }};
  }
  // Built afresh on each call, so a second call does not add a second exit_setup. It also
  // invalidates the span returned before.
  std::span<const CommandSpec> commands() {
    table.clear();
    for (const CommandSpec& command : setup_commands()) {
      // The real exit_setup is left out rather than shadowed, so a lookup by name can find nothing
      // but the recorder appended below.
      if (command.name != "exit_setup") table.push_back(command);
    }
    table.push_back({"exit_setup",
                     CommandSpec::Runs::MainThread,
                     [this](ShellHandle& app, const JsonValue&) {
                       ++cleanups;
                       // Copied at the moment of the call, which lets a test prove that the run
                       // had already handed over its leftovers when the cleanup began.
                       pending_at_cleanup = app.state()->pending_removals();
                       // This 0 does not decide the run's exit code: failed runs end through here
                       // too, and run_silent still returns 1 for them.
                       app.exit(0);
                       return CommandReply::ok("null");
                     },
                     {}});
    return table;
  }
};

// Sets the switch that belongs to the mode and leaves the other off, so mode and switches cannot
// contradict each other; an install has neither.
SetupState state_for(SetupMode mode) {
  return SetupState(mode, {.uninstall = mode == SetupMode::uninstall,
                           .update = mode == SetupMode::update,
                           .relocated = false});
}

void expect_install_lines(const std::vector<std::string>& lines) {
  // Six is the least a full install can write: the closing line, the 80% line and the four of the
  // tail. The check also keeps the iterator arithmetic on the tail within the vector. Being an
  // ASSERT in a helper, it leaves this function but not the calling test.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "  2% Closing Vorlen");
  // The lines between 2% and 80% depend on how the copying is reported, so just the end of the
  // copying is looked for.
  EXPECT_NE(std::find(lines.begin(), lines.end(), " 80% Copying files"), lines.end());
  const auto tail =
      std::to_array<std::string>({" 82% Adding uninstaller", " 88% Creating shortcuts",
                                  " 95% Registering Vorlen with Windows", "100% Done"});
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), lines.end() - tail.size()));
  // Compares each line with the one before it, starting at the second. Progress reports that come
  // out as the same text, such as two within one whole percent, must be written once.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << "line " << i;
}

// What the run finds on the machine. The last two differ in the desktop link alone, because both
// start from the same install and one then has its link deleted.
enum class Before { Nothing, InstalledWithLink, InstalledWithoutLink };

TEST(SilentRun, InstallsAndKeepsTheDesktopShortcutChoice) {
  struct Case {
    const char* what;
    SetupMode mode;
    Before before;
    // Empty means that neither switch was given and the default rule decides; a value overrides
    // that rule in either direction.
    std::optional<bool> desktop_switch;
    bool desktop_link;
  };
  const auto cases = std::to_array<Case>({
      {"fresh install", SetupMode::install, Before::Nothing, std::nullopt, true},
      {"fresh, --no-desktop-shortcut", SetupMode::install, Before::Nothing, false, false},
      {"reinstall keeps no link", SetupMode::install, Before::InstalledWithoutLink, std::nullopt,
       false},
      {"reinstall keeps the link", SetupMode::install, Before::InstalledWithLink, std::nullopt,
       true},
      {"reinstall, --desktop-shortcut", SetupMode::install, Before::InstalledWithoutLink, true,
       true},
      {"update keeps no link", SetupMode::update, Before::InstalledWithoutLink, std::nullopt,
       false},
      {"update keeps the link", SetupMode::update, Before::InstalledWithLink, std::nullopt, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registry, folder and profile are new for each case, or the install of one case would turn
    // the next "fresh" one into a reinstall. The profile is built on the folder's path, so the
    // folder is declared first and destroyed after it.
    RegistrySandbox registry;
    TempDir dir;
    ScopedTestProfile profile(dir.path());
    const InstallLayout layout = profile.layout();
    // The optional is dereferenced unchecked, so the test profile's layout must have a desktop
    // folder.
    const std::wstring desktop_link = *desktop_shortcut_path(layout);
    if (c.before != Before::Nothing) {
      testing::RecordingShell earlier;
      ASSERT_TRUE(run_install(earlier, {.desktop_shortcut = true}).result);
      if (c.before == Before::InstalledWithoutLink) ::DeleteFileW(desktop_link.c_str());
    }

    SetupState state = state_for(c.mode);
    RecordedIo recorded;
    EXPECT_EQ(run_silent(state, {.desktop_shortcut = c.desktop_switch}, recorded.io(),
                         recorded.commands()),
              0);

    expect_install_lines(recorded.lines);
    EXPECT_TRUE(path_exists(join_path(layout.install_dir, L"vorlen.exe")));
    EXPECT_TRUE(path_exists(start_menu_shortcut_path(layout.start_menu_dir)));
    // The link must match the expectation both ways: a wanted one exists, and an unwanted one is
    // neither kept nor created.
    EXPECT_EQ(path_exists(desktop_link), c.desktop_link);
    EXPECT_EQ(read_installed_version(), L"0.1.0");
    EXPECT_EQ(recorded.cleanups, 1);
  }
}

// The cleanup comes after the uninstall has handed over the folders it could not remove, as it
// does when the page's Close follows a run.
TEST(SilentRun, UninstallsWithItsSwitchesAndCleansUpWhatWasLeft) {
  RegistrySandbox registry;
  TempDir dir;
  ScopedTestProfile profile(dir.path());
  const InstallLayout layout = profile.layout();
  testing::RecordingShell earlier;
  ASSERT_TRUE(run_install(earlier, {.desktop_shortcut = true}).result);
  testing::make_dirs(layout.settings_dir);
  // An open file keeps the settings folder from being removed. The run must still count as a
  // success, return 0 and write all its progress lines, and pass the folder on for later removal.
  testing::FileHolder holder(join_path(layout.settings_dir, L"settings.json"));
  ASSERT_TRUE(holder.holding());

  SetupState state = state_for(SetupMode::uninstall);
  RecordedIo recorded;
  EXPECT_EQ(run_silent(state, {.desktop_shortcut = std::nullopt, .remove_settings = true},
                       recorded.io(), recorded.commands()),
            0);
  // Released after the run, so that the file is held for the whole uninstall, and before the test
  // folder is deleted.
  holder.release();

  EXPECT_EQ(recorded.lines,
            (std::vector<std::string>{"  5% Closing Vorlen", " 20% Removing shortcuts",
                                      " 40% Removing program files", " 90% Removing settings",
                                      "100% Done"}));
  EXPECT_FALSE(path_exists(layout.install_dir));
  EXPECT_FALSE(read_installed_version());
  EXPECT_EQ(recorded.cleanups, 1);
  // The list names the folder that could not be removed, not the file inside it, and has no entry
  // for the install folder, which is already gone.
  EXPECT_EQ(recorded.pending_at_cleanup, std::vector<std::wstring>{layout.settings_dir});
}

// Unlike refused runs, both of these get as far as the command, so each ends with one cleanup
// although it failed.
TEST(SilentRun, FailuresGiveExitCodeOneAndTheErrorText) {
  RegistrySandbox registry;
  TempDir dir;
  {
    SCOPED_TRACE("LOCALAPPDATA not set");
    ScopedTestProfile profile(dir.path(), {.with_local_app_data = false});
    SetupState state = state_for(SetupMode::install);
    RecordedIo recorded;
    EXPECT_EQ(run_silent(state, {}, recorded.io(), recorded.commands()), 1);
    // The error is the sole line: the run stops before its first progress step, and nothing is
    // created under the test folder.
    EXPECT_EQ(recorded.lines, std::vector<std::string>{"LOCALAPPDATA is not set."});
    EXPECT_EQ(recorded.cleanups, 1);
    EXPECT_FALSE(path_exists(dir / L"AppData"));
  }
  {
    SCOPED_TRACE("a program file held open during the uninstall");
    ScopedTestProfile profile(dir.path());
    const InstallLayout layout = profile.layout();
    testing::RecordingShell earlier;
    ASSERT_TRUE(run_install(earlier, {.desktop_shortcut = false}).result);
    testing::FileHolder holder(join_path(layout.install_dir, L"notes.txt"));
    ASSERT_TRUE(holder.holding());
    SetupState state = state_for(SetupMode::uninstall);
    RecordedIo recorded;
    EXPECT_EQ(run_silent(state, {}, recorded.io(), recorded.commands()), 1);
    holder.release();
    ASSERT_EQ(recorded.lines.size(), 4u);
    EXPECT_EQ(recorded.lines[2], " 40% Removing program files");
    // The error text last: the file and its holder, what to do, the system's text, what the run
    // put back.
    const std::string& text = recorded.lines[3];
    // The text is checked from both ends, leaving out the middle, where the holding program is
    // named. The start gives the full path of the blocked file.
    EXPECT_TRUE(text.starts_with("Vorlen could not be removed: " +
                                 win::to_utf8(join_path(layout.install_dir, L"notes.txt")) +
                                 " is in use by "))
        << text;
    // The system's part is taken from an error built with the same code, so the comparison holds
    // in whatever language Windows words it.
    EXPECT_TRUE(text.ends_with(". Close that program, then try again. (" +
                               SetupError::io(ERROR_SHARING_VIOLATION).text() +
                               ") The shortcuts were put back."))
        << text;
    EXPECT_EQ(read_installed_version(), L"0.1.0") << "the entry stays after a failed uninstall";
    EXPECT_EQ(recorded.cleanups, 1);
  }
}

// Deployment tools know the Windows Installer's codes: each failure that has one gets it.
TEST(SilentRun, ExitCodesOfFailuresAreTheWindowsInstallerCodes) {
  struct Case {
    const char* what;
    SetupError error;
    int code;
  };
  // The code follows the kind of failure, not the raw system code. A sharing violation is itself
  // Windows error 32 but gives 1, so 32 tells a deployment tool that Vorlen stays running. In the
  // other direction, the two disk-full errors have different numbers and share 112.
  const auto cases = std::to_array<Case>({
      {"another setup holds the lock", SetupError::busy(), 1618},
      {"Vorlen stays running", SetupError::vorlen_running(), 32},
      {"the disk is full", SetupError::io(ERROR_DISK_FULL), 112},
      {"the disk is full (handle)", SetupError::io(ERROR_HANDLE_DISK_FULL), 112},
      {"a file in use is another failure", SetupError::io(ERROR_SHARING_VIOLATION), 1},
      {"a damaged payload", SetupError::io_message("corrupt deflate stream"), 1},
      {"no LOCALAPPDATA", SetupError::message("LOCALAPPDATA is not set."), 1},
      {"a shell link failure", SetupError::system(static_cast<int32_t>(0x800700CE), L""), 1},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(silent_exit_code(c.error), c.code);
  }
}

// Without forcing, a Vorlen that stays running ends the run with the Windows code for a file in
// use and its text last; the program stays as it was.
TEST(SilentRun, NoForceCloseWithAVorlenThatStaysExitsWithThirtyTwo) {
  RegistrySandbox registry;
  TempDir dir;
  ScopedTestProfile profile(dir.path());
  const std::wstring program = join_path(profile.layout().install_dir, L"vorlen.exe");
  testing::RecordingShell earlier;
  ASSERT_TRUE(run_install(earlier, {.desktop_shortcut = false}).result);
  // The installed program is overwritten with one that really runs, so the process started below
  // has the installed path as its image and is found as a running Vorlen.
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program.c_str(), FALSE));
  // Read after the helper was copied in, so the last check compares with the file that was
  // running, not with the one first installed.
  const std::optional<std::string> before = testing::read_file(program);
  win::unique_handle running = testing::start_process(program, L"-1");
  ASSERT_TRUE(running);

  SetupState state = state_for(SetupMode::install);
  RecordedIo recorded;
  SilentOptions options;
  options.force_close = false;
  EXPECT_EQ(run_silent(state, options, recorded.io(), recorded.commands()), 32);
  // Counted before the process is ended below. 0 would mean that it was closed against the switch,
  // 2 that another was started beside it.
  EXPECT_EQ(count_running_instances(program, take_process_snapshot()), 1u)
      << "a Vorlen that stayed running was started a second time";
  ::TerminateProcess(running.get(), 0);
  ::WaitForSingleObject(running.get(), 5000);
  ASSERT_FALSE(recorded.lines.empty());
  EXPECT_EQ(recorded.lines.back(),
            "Vorlen is still running. Close it, then run Vorlen Setup again.");
  EXPECT_EQ(testing::read_file(program), before);
}

// The log that the stand-in Vorlen writes when it starts, once it holds a whole start, or nothing
// after `wait`.
std::optional<std::string> wait_for_start_log(const std::wstring& path,
                                              std::chrono::milliseconds wait) {
  // The steady clock keeps the wait the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The test comes at the end, so the file is read at least once even with a wait of zero.
  do {
    // The file can exist while it is still being written. The "cwd: " part follows the command
    // line, so once it is there the command line is complete too.
    if (auto text = testing::read_file(path); text && text->find("cwd: ") != std::string::npos) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa". The "cwd: " counted here cannot overlap itself, which makes the result the
// number of starts.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Its end is the user's Close: after a failed update, or a failed reinstall that had closed a
// running Vorlen, the installed Vorlen is started again, once; the exit code stays the failure's.
TEST(SilentRun, AFailedUpdateOrARunThatClosedVorlenStartsItAgain) {
  struct Case {
    const char* what;
    SetupMode mode;
    bool vorlen_running;
    // Expected for an update in any case, and for a reinstall when the run itself closed a Vorlen
    // that was running.
    bool started_again;
  };
  const auto cases = std::to_array<Case>({
      {"failed update", SetupMode::update, false, true},
      {"failed reinstall that closed a running Vorlen", SetupMode::install, true, true},
      {"failed reinstall with no Vorlen running", SetupMode::install, false, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrySandbox registry;
    TempDir dir;
    ScopedTestProfile profile(dir.path());
    const std::wstring install_dir = profile.layout().install_dir;
    const std::wstring program = join_path(install_dir, L"vorlen.exe");
    testing::RecordingShell earlier;
    ASSERT_TRUE(run_install(earlier, {.desktop_shortcut = false}).result);
    // A stand-in Vorlen that logs its start and ends by itself, well within the grace period.
    ASSERT_TRUE(::CopyFileW(testing::helper_path(L"fake_browser").c_str(), program.c_str(), FALSE));
    const std::wstring log = dir / L"started.log";
    testing::ScopedEnvironment log_variable(L"VORLEN_FAKE_BROWSER_LOG", log);
    testing::ScopedEnvironment run_time(L"VORLEN_FAKE_BROWSER_MS", L"1500");
    if (c.vorlen_running) {
      win::unique_handle running = testing::start_process(program, L"");
      ASSERT_TRUE(running);
      ASSERT_TRUE(wait_for_start_log(log, std::chrono::seconds(10)));
      // The log of this first start must go before the run. Left in place, it would be taken for a
      // restart.
      ASSERT_TRUE(::DeleteFileW(log.c_str()));
    }

    // The update fails after the program was written: the one before is put back.
    SetupState state = state_for(c.mode);
    RecordedIo recorded;
    const int code = [&] {
      // The failure is in force just for this block, so it is lifted as soon as the run returns.
      // The exit code is carried out of the lambda.
      testing::FailingInstallStep failing(InstallStep::uninstaller);
      return run_silent(state, {}, recorded.io(), recorded.commands());
    }();
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(recorded.lines.empty());
    // The error text stays last even when Vorlen is started again; the restart adds no line after
    // it.
    EXPECT_NE(recorded.lines.back().find(SetupError::io(ERROR_WRITE_FAULT).text()),
              std::string::npos)
        << recorded.lines.back();
    EXPECT_EQ(recorded.cleanups, 1);

    // An expected start ends the wait as soon as it is logged, so 10 s is merely an upper limit.
    // Where none is expected the full wait is spent, hence the shorter 2 s.
    std::optional<std::string> started =
        wait_for_start_log(log, std::chrono::seconds(c.started_again ? 10 : 2));
    ASSERT_EQ(started.has_value(), c.started_again);
    if (started) {
      // The line break straight after the closing quote shows that the program was started without
      // arguments, and the next line that its working folder is the install folder.
      EXPECT_TRUE(started->starts_with("\"" + win::to_utf8(program) +
                                       "\"\ncwd: " + win::to_utf8(install_dir)))
          << *started;
      // A second start could follow the first a little later, so the log gets half a second more
      // before its starts are counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(count_of(*testing::read_file(log), "cwd: "), 1u) << "Vorlen was started twice";
    }
    // The started stand-in ends by itself; its folder goes with the test's.
    for (int i = 0; i < 100 && count_running_instances(program, take_process_snapshot()) > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// The silent face is the page's: the mode's command of the table with the arguments the page
// would send, the switches the page has not beside them in the state, and the table's exit_setup.
TEST(SilentRun, RunsThePagesCommandAndEndsThroughItsExitSetup) {
  struct Case {
    const char* what;
    SetupMode mode;
    SilentOptions options;
    std::string command;
    // Compared as the exact text of the dump, so key order and spacing matter. Forcing is absent
    // from it, since that switch travels in the state.
    std::string arguments;
  };
  const auto cases = std::to_array<Case>({
      {"install without forcing",
       SetupMode::install,
       {.desktop_shortcut = false, .force_close = false},
       "install",
       R"({"options":{"desktopShortcut":false}})"},
      {"uninstall with both removals",
       SetupMode::uninstall,
       {.desktop_shortcut = std::nullopt, .remove_clips = true, .remove_settings = true},
       "uninstall",
       R"({"options":{"removeClips":true,"removeSettings":true}})"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> journal;
    // Starts empty, so if no command was prepared the comparison at the end fails instead of
    // matching a default.
    std::optional<bool> force_close;
    // Makes a table entry that records its call while preparing the job; the job itself does
    // nothing and succeeds. The name is captured by value because the entry outlives this call,
    // while the journal and the switch are captured by reference and must outlive the run.
    auto pipeline = [&](std::string_view name) {
      return CommandSpec{
          name,
          CommandSpec::Runs::Pipeline,
          {},
          [&, name](ShellHandle& app, const JsonValue& arguments) -> Result<PipelineJob> {
            journal.push_back(std::string(name) + " " + arguments.dump());
            force_close = app.state()->run_switches().force_close;
            return PipelineJob([] { return Result<>(); });
          }};
    };
    // Both commands are in the table, so a run that picked the wrong one for its mode would show
    // up in the journal.
    const std::vector<CommandSpec> table = {pipeline("install"),
                                            pipeline("uninstall"),
                                            {"exit_setup",
                                             CommandSpec::Runs::MainThread,
                                             [&](ShellHandle& app, const JsonValue&) {
                                               journal.push_back("exit_setup");
                                               app.exit(0);
                                               return CommandReply::ok("null");
                                             },
                                             {}}};
    SetupState state = state_for(c.mode);
    RecordedIo recorded;
    EXPECT_EQ(run_silent(state, c.options, recorded.io(), table), 0);
    // Comparing the whole journal proves three things at once: the right command, called a single
    // time, with exit_setup after it.
    EXPECT_EQ(journal, (std::vector<std::string>{c.command + " " + c.arguments, "exit_setup"}));
    EXPECT_EQ(force_close, c.options.force_close);
  }
}

// Refused runs change nothing and schedule nothing: the setup file stays for a second try.
TEST(SilentRun, RefusedRunsChangeNothing) {
  // Both refusals share one profile. Neither may leave anything behind, so the two checks at the
  // end cover them together.
  RegistrySandbox registry;
  TempDir dir;
  ScopedTestProfile profile(dir.path());
  const InstallLayout layout = profile.layout();
  {
    SCOPED_TRACE("both desktop switches");
    SetupState state = state_for(SetupMode::install);
    RecordedIo recorded;
    // Two contradicting switches leave no choice to follow; the conflict is carried by its own
    // flag and turned down before any cleanup is scheduled.
    SilentOptions options{.desktop_shortcut = std::nullopt, .conflicting_desktop_switches = true};
    EXPECT_EQ(run_silent(state, options, recorded.io(), recorded.commands()), 160);
    EXPECT_EQ(recorded.lines, std::vector<std::string>{
                                  "--desktop-shortcut and --no-desktop-shortcut cannot be given "
                                  "together"});
    EXPECT_EQ(recorded.cleanups, 0);
  }
  {
    SCOPED_TRACE("another run holds the lock");
    // Held until the end of this block, so the run meets a lock that is taken. It is refused even
    // though the holder is this same process.
    Result<RunLock> other_run = acquire_run_lock();
    ASSERT_TRUE(other_run.has_value());
    SetupState state = state_for(SetupMode::update);
    RecordedIo recorded;
    EXPECT_EQ(run_silent(state, {}, recorded.io(), recorded.commands()), 1618);
    EXPECT_EQ(recorded.lines,
              std::vector<std::string>{"Another Vorlen Setup is already installing or removing "
                                       "Vorlen. Wait for it to finish, then try again."});
    EXPECT_EQ(recorded.cleanups, 0);
  }
  EXPECT_FALSE(path_exists(layout.install_dir));
  EXPECT_FALSE(read_installed_version());
}

// Changes the version value and leaves the rest of the entry as the install wrote it. Call it
// inside a registry sandbox, since it writes to the current user's key. The view is copied because
// it need not end in a null, and the size is in bytes with that null included: "9.9.9" takes (5 +
// 1) * 2 = 12.
void set_installed_version(std::wstring_view version) {
  std::wstring text(version);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(),
                              L"DisplayVersion", REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// An older setup never replaces a newer Vorlen unasked; an entry version it cannot read, or an
// older one, is repaired as before.
TEST(SilentRun, ANewerInstalledVersionIsKeptUnlessDowngradesAreAllowed) {
  struct Case {
    const char* what;
    SetupMode mode;
    std::wstring installed;
    bool allow_downgrade;
    int exit_code;
  };
  const auto cases = std::to_array<Case>({
      {"install over a newer one", SetupMode::install, L"9.9.9", false, 1638},
      {"update over a newer one", SetupMode::update, L"0.2.0-beta.1", false, 1638},
      {"a newer one, allowed", SetupMode::install, L"9.9.9", true, 0},
      {"the same version", SetupMode::install, L"0.1.0+other.build", false, 0},
      {"an older pre-release", SetupMode::install, L"0.1.0-rc.2", false, 0},
      {"a newer one as Windows programs write it", SetupMode::install, L" v9.9.0.0", false, 1638},
      {"no version at all", SetupMode::install, L"version nine", false, 0},
      {"uninstall of a newer one", SetupMode::uninstall, L"9.9.9", false, 0},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrySandbox registry;
    TempDir dir;
    ScopedTestProfile profile(dir.path());
    const InstallLayout layout = profile.layout();
    testing::RecordingShell earlier;
    ASSERT_TRUE(run_install(earlier, {.desktop_shortcut = false}).result);
    const std::wstring program = join_path(layout.install_dir, L"vorlen.exe");
    // A recognisable text stands in for the program, so a replaced file can be told from one that
    // was kept.
    testing::write_file(program, "the newer program");
    set_installed_version(c.installed);
    // Both snapshots are taken after the scene is set and before the run, so any difference later
    // is the run's doing.
    const std::string files_before = testing::tree_snapshot(dir.path());
    const std::string entry_before = testing::registry_snapshot();

    SetupState state = state_for(c.mode);
    RecordedIo recorded;
    SilentOptions options;
    options.allow_downgrade = c.allow_downgrade;
    EXPECT_EQ(run_silent(state, options, recorded.io(), recorded.commands()), c.exit_code);

    if (c.exit_code == 1638) {
      // The version is quoted just as the entry holds it, leading space included, and no progress
      // line comes before the refusal.
      EXPECT_EQ(recorded.lines,
                std::vector<std::string>{"A newer Vorlen (" + win::to_utf8(c.installed) +
                                         ") is already installed. Nothing was changed."});
      EXPECT_EQ(testing::tree_snapshot(dir.path()), files_before);
      EXPECT_EQ(testing::registry_snapshot(), entry_before);
      EXPECT_EQ(recorded.cleanups, 0);
      continue;
    }
    EXPECT_EQ(recorded.cleanups, 1);
    if (c.mode == SetupMode::uninstall) {
      EXPECT_FALSE(read_installed_version());
    } else {
      expect_install_lines(recorded.lines);
      EXPECT_EQ(read_installed_version(), L"0.1.0");
      // An install that goes ahead writes the program anew even over the same version, which is
      // what makes a reinstall a repair.
      EXPECT_NE(testing::read_file(program), "the newer program");
    }
  }
}

}  // namespace
}  // namespace setup
