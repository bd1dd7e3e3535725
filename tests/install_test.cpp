// The install pipeline end to end: files, shortcuts, entry, events, failures and odd paths.
#include "install/install.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/paths.h"
#include "install/failure_text.h"
#include "install/layout.h"
#include "install/registration.h"
#include "install/run_record.h"
#include "install/shortcuts.h"
#include "support/com_apartment.h"
#include "support/failing_step.h"
#include "support/recording_shell.h"
#include "support/shell_link.h"
#include "support/test_profile.h"
#include "support/test_support.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::RecordingShell;
using testing::RegistrySandbox;
using testing::ScopedTestProfile;
using testing::TempDir;

// The variable exists for its initialiser, which registers the environment while the program
// loads, before the tests run. Its setup then comes ahead of the first test, as needed by code
// that makes and reads shell links through COM. GoogleTest owns the object and deletes it, so it
// must not be deleted here.
const ::testing::Environment* const com_apartment =
    ::testing::AddGlobalTestEnvironment(new testing::ComApartmentEnvironment);

struct Event {
  double percent;
  std::string label;
};

// Keeps the order in which the shell received the events; the checks below depend on that order.
std::vector<Event> progress_events(const RecordingShell& shell) {
  std::vector<Event> events;
  for (const Progress& p : shell.events()) events.push_back({p.percent, p.label});
  return events;
}

// Checks the whole event sequence of a successful run.
void expect_install_events(const std::vector<Event>& events) {
  // Six is the least a successful run can report: one closing event, at least one copying event
  // and the four steps at the end. The check comes first because the lines after it index into the
  // list.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front().percent, 2);
  EXPECT_EQ(events.front().label, "Closing Vorlen");
  size_t i = 1;
  // The copying events must lie above 10, must not go back, and must end at exactly 80. For events
  // at 2, 45, 80, 82, 88, 95 and 100, the loop takes 45 and 80 and stops with i at 3, which leaves
  // 7 - 3 = 4 events for the tail.
  double last = 10;
  for (; i < events.size() && events[i].label == "Copying files"; ++i) {
    EXPECT_GT(events[i].percent, 10);
    EXPECT_GE(events[i].percent, last);
    last = events[i].percent;
  }
  EXPECT_GE(i, 2u) << "no Copying files event";
  EXPECT_EQ(last, 80);
  const auto tail =
      std::to_array<std::pair<double, const char*>>({{82, "Adding uninstaller"},
                                                     {88, "Creating shortcuts"},
                                                     {95, "Registering Vorlen with Windows"},
                                                     {100, "Done"}});
  // Stops here if the numbers differ, as the loop below would otherwise read past the end of the
  // events. It also catches an extra event after "Done".
  ASSERT_EQ(events.size() - i, tail.size());
  for (const auto& [percent, label] : tail) {
    EXPECT_EQ(events[i].percent, percent);
    EXPECT_EQ(events[i].label, label);
    ++i;
  }
}

// The link's target as its item list names it (Wine keeps the Unicode names only there).
std::optional<std::wstring> link_target(const std::wstring& link) {
  // A link that is missing or cannot be read gives nullopt, which differs from every path it is
  // compared with, so the callers need no separate check that the link is there.
  std::optional<testing::LinkContents> contents = testing::read_link(link);
  if (!contents) return std::nullopt;
  return contents->item_list_path;
}

std::optional<std::wstring> link_working_dir(const std::wstring& link) {
  std::optional<testing::LinkContents> contents = testing::read_link(link);
  if (!contents) return std::nullopt;
  return contents->working_dir;
}

std::optional<std::wstring> registry_text(const wchar_t* name) {
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), 0, KEY_READ,
                      key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Room for 32,768 characters; the size passed to the registry is in bytes, twice that. A value
  // that is longer, missing or not of type REG_SZ gives nullopt.
  std::wstring text(32768, L'\0');
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD type = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  // The registry returns the size in bytes and counts the stored terminator: "0.9.0" comes back as
  // 12 bytes, 6 characters. The closing zeros are then cut so that the text compares equal to a
  // plain string of 5. A value stored without a terminator works as well.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::optional<DWORD> registry_dword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // The type flag makes the call fail for a value stored as anything but a DWORD, so a number
  // written as text shows up as nullopt instead of being converted.
  if (::RegGetValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), name,
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// A whole profile in a temporary folder: the known folders and LOCALAPPDATA point into it.
class InstallTest : public ::testing::Test {
 protected:
  // Must be called before the path functions below, which build on root_. Tests that loop call it
  // once in each pass: emplace ends the earlier profile before it sets up the next, so two of them
  // do not overlap.
  void use_profile(const std::wstring& root, ScopedTestProfile::Options options = {}) {
    root_ = root;
    profile_.emplace(root, options);
  }

  // The expected places are spelled out here from the profile's root instead of being asked from
  // the code under test. A change of the install layout must therefore be made here as well, or
  // the tests fail.
  std::wstring install_dir() const { return join_path(root_, L"AppData\\Local\\Vorlen"); }
  std::wstring program() const { return join_path(install_dir(), L"vorlen.exe"); }
  std::wstring start_menu_link() const {
    return join_path(root_,
                     L"AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vorlen.lnk");
  }
  std::wstring desktop_link() const { return join_path(root_, L"Desktop\\Vorlen.lnk"); }

  // Everything a successful install leaves, checked against what it was given.
  void expect_installed(bool desktop_link_expected) {
    // The fatal checks leave this function but not the test that called it, so later lines of the
    // caller still run after such a failure.
    std::optional<std::string> written = testing::read_file(program());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->substr(0, 2), "MZ");
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the bytes of
    // two whole programs.
    EXPECT_TRUE(testing::read_file(testing::embedded_program_path()) == *written)
        << "the written program differs from the payload";
    std::optional<std::string> uninstaller =
        testing::read_file(join_path(install_dir(), L"uninstall.exe"));
    ASSERT_TRUE(uninstaller);
    // The uninstaller is a copy of the program that runs the install. In the tests that is the
    // test program itself, so its own file is what uninstall.exe has to equal.
    EXPECT_TRUE(testing::read_file(*win::try_module_path()) == *uninstaller);
    EXPECT_FALSE(testing::path_exists(join_path(install_dir(), L"vorlen.exe.new")));

    EXPECT_EQ(link_target(start_menu_link()), program());
    EXPECT_EQ(link_working_dir(start_menu_link()), install_dir());
    // With false the desktop is not looked at, neither for a link nor for its absence. A test that
    // needs the link to be missing has to check that itself.
    if (desktop_link_expected) {
      EXPECT_EQ(link_target(desktop_link()), program());
      EXPECT_EQ(link_working_dir(desktop_link()), install_dir());
    }

    EXPECT_EQ(read_installed_version(), win::to_wide(APP_VERSION));
    EXPECT_EQ(registry_text(L"InstallLocation"), install_dir());
    // Icon and uninstall command hold the path in quotes, since a profile path may contain spaces
    // and an unquoted command would then be split at the first one. InstallLocation above is
    // stored without quotes.
    EXPECT_EQ(registry_text(L"DisplayIcon"), L"\"" + program() + L"\"");
    EXPECT_EQ(registry_text(L"UninstallString"),
              L"\"" + join_path(install_dir(), L"uninstall.exe") + L"\" --uninstall");
    // The entry's size is in units of 1,024 bytes, added first and rounded down once. For files of
    // 1,500 and 1,000 bytes that is 2,500 / 1,024 = 2; rounding each file by itself would give 1 +
    // 0 = 1 and fail here.
    EXPECT_EQ(registry_dword(L"EstimatedSize"),
              static_cast<DWORD>((written->size() + uninstaller->size()) / 1024));
  }

  // One registry sandbox lasts for the whole test, while a loop may replace the profile several
  // times. An entry written in one pass is therefore still there in the next unless that pass
  // overwrites or removes it.
  RegistrySandbox sandbox_;
  std::wstring root_;
  // Optional because the root folder is not known until the body of the test, or SetUp of a
  // derived fixture, has made it.
  std::optional<ScopedTestProfile> profile_;
};

TEST_F(InstallTest, FreshInstallWritesEverythingAndReportsEachStep) {
  TempDir dir;
  use_profile(dir.path());
  RecordingShell shell;
  // The install runs to its end first, as an argument; its result then passes through
  // kept_by_session together with the same shell, and what comes out of that is what the test
  // judges. The other tests use the same pair.
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
  expect_install_events(progress_events(shell));
}

TEST_F(InstallTest, ReinstallWithoutDesktopShortcutKeepsTheExistingOne) {
  TempDir dir;
  use_profile(dir.path());
  RecordingShell first;
  ASSERT_TRUE(kept_by_session(first, run_install(first, InstallOptions{.desktop_shortcut = true})));
  std::optional<std::string> desktop_before = testing::read_file(desktop_link());
  ASSERT_TRUE(desktop_before);
  // Both files are spoilt on purpose: the Start-menu link and the program must be written anew
  // even though they already exist, and expect_installed fails if either is left as it was.
  testing::write_file(start_menu_link(), "damaged");
  testing::write_file(program(), "old program");

  RecordingShell second;
  Result<> done =
      kept_by_session(second, run_install(second, InstallOptions{.desktop_shortcut = false}));
  ASSERT_TRUE(done) << done.error().text();
  // True although this run did not ask for a desktop shortcut: the one from the first run must
  // still be there and work. The byte comparison on the next line adds that it was not rewritten,
  // not even with the same target.
  expect_installed(true);
  EXPECT_EQ(testing::read_file(desktop_link()), desktop_before);
  expect_install_events(progress_events(second));
}

TEST_F(InstallTest, NoDesktopFolderMeansNoDesktopShortcutAndNoFailure) {
  TempDir dir;
  // A wish for the shortcut meets a profile without a desktop folder. The run must neither fail
  // nor create the folder to have a place for the link, which is why its absence is checked after
  // expect_installed(false).
  use_profile(dir.path(), {.with_desktop = false});
  RecordingShell shell;
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(false);
  EXPECT_FALSE(testing::path_exists(desktop_link()));
}

// The desktop shortcut cannot be made (a file where the desktop folder should be): the run
// fails at the shortcuts with that I/O error, and as a first install it takes back everything it
// made: no program, no Start-menu shortcut, no folder, no entry.
TEST_F(InstallTest, FailedDesktopShortcutEndsAFirstInstallWithNothingLeft) {
  TempDir dir;
  use_profile(dir.path());
  testing::write_file(join_path(dir.path(), L"Desktop"), "not a folder");
  RecordingShell shell;
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), SetupError::Kind::Io);
  // The file stands where the folder should be made: the folder "already exists".
  EXPECT_EQ(done.error().code(), std::optional<uint32_t>(ERROR_ALREADY_EXISTS))
      << done.error().text();
  EXPECT_EQ(done.error().text(),
            "The shortcut could not be created: a file stands where the folder " +
                win::to_utf8(desktop_link()) +
                " belongs. Move or rename that file, then try again. (" +
                SetupError::io(ERROR_ALREADY_EXISTS).text() + ") Nothing was changed.");
  // The expected details are built in full and compared as a whole, so a field that should have
  // stayed empty, such as the holder, fails the test if it is filled in.
  FailureDetails parts;
  parts.step = "shortcut";
  parts.reason = "fileInTheWay";
  parts.file = win::to_utf8(desktop_link());
  parts.system = SetupError::io(ERROR_ALREADY_EXISTS).text();
  // An empty list that is present means that the run changed nothing; no list at all would mean
  // that nothing was said about changes. The page can tell the two apart, so the comparison must
  // as well.
  parts.changed.emplace();
  ASSERT_TRUE(done.error().details());
  EXPECT_EQ(*done.error().details(), parts);
  EXPECT_FALSE(testing::path_exists(start_menu_link()));
  EXPECT_FALSE(testing::path_exists(install_dir()));
  EXPECT_FALSE(read_installed_version());
  std::vector<Event> events = progress_events(shell);
  ASSERT_FALSE(events.empty());
  // The last event is that of the failed step. Undoing the earlier steps reports no progress of
  // its own, and neither "Registering Vorlen with Windows" nor "Done" may follow.
  EXPECT_EQ(events.back().label, "Creating shortcuts");
}

TEST_F(InstallTest, MissingLocalAppDataFailsBeforeAnyEvent) {
  TempDir dir;
  // Without the variable there is no place to install to, and this must be noticed before the
  // first event. The missing AppData folder shows that no part of the path was created on the way
  // to the error.
  use_profile(dir.path(), {.with_local_app_data = false});
  RecordingShell shell;
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "LOCALAPPDATA is not set.");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(testing::path_exists(join_path(dir.path(), L"AppData")));
  EXPECT_FALSE(read_installed_version());
}

// Vorlen holds its program file and cannot be ended: the write fails at the move, the old
// program stays, no vorlen.exe.new is left, and nothing after "Copying files" happens.
TEST_F(InstallTest, HeldProgramFailsTheCopyAndKeepsTheOldOne) {
  TempDir dir;
  use_profile(dir.path());
  testing::make_dirs(install_dir());
  testing::write_file(program(), "old program");
  testing::FileHolder holder(program());
  ASSERT_TRUE(holder.holding());
  // The state is handed to the shell so that the test can see which files the run left for later
  // deletion.
  SetupState state(SetupMode::install, {});
  RecordingShell shell(&state);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), std::optional<uint32_t>(ERROR_ACCESS_DENIED));
  // The holder's name is left open between the two checks, as it depends on what the system can
  // tell: the start ends at "in use by", and the end picks up after the name.
  EXPECT_TRUE(done.error().text().starts_with(
      "Vorlen could not be replaced: " + win::to_utf8(program()) + " is in use by "))
      << done.error().text();
  EXPECT_TRUE(done.error().text().ends_with(". Close that program, then try again. (" +
                                            SetupError::io(ERROR_ACCESS_DENIED).text() +
                                            ") Nothing was changed."))
      << done.error().text();
  // The holder lets go before the file is read, so that the check of the old bytes does not depend
  // on how the holder shares the file.
  holder.release();
  EXPECT_EQ(testing::read_file(program()), "old program");
  EXPECT_FALSE(testing::path_exists(join_path(install_dir(), L"vorlen.exe.new")));
  // The backup, another name of the held file, cannot go while it is held: the cleanup after
  // the setup deletes it, by the name that this run gave it.
  for (const std::wstring& pending : state.pending_removals()) {
    EXPECT_TRUE(file_name(pending).starts_with(L"vorlen.old-")) << win::to_utf8(pending);
    EXPECT_TRUE(testing::path_exists(pending)) << win::to_utf8(pending);
  }
  std::vector<Event> events = progress_events(shell);
  ASSERT_FALSE(events.empty());
  // The copying step was reached and failed, so the run has to stop there. The uninstaller and the
  // entry belong to later steps and are checked to be missing.
  EXPECT_EQ(events.back().label, "Copying files");
  EXPECT_FALSE(testing::path_exists(join_path(install_dir(), L"uninstall.exe")));
  EXPECT_FALSE(read_installed_version());
}

// Read-only files of ours (the program, the uninstaller, a temporary copy a killed run left)
// are replaced, and none of them stays read-only.
TEST_F(InstallTest, ReadOnlyFilesOfOursAreReplaced) {
  TempDir dir;
  use_profile(dir.path());
  testing::make_dirs(install_dir());
  const std::wstring uninstaller = join_path(install_dir(), L"uninstall.exe");
  // The two ".new" files are what an interrupted run could leave, and read-only like the others.
  // Windows refuses to overwrite or delete a file with that attribute, so a run that did not clear
  // it would fail at any of the four.
  for (const std::wstring& path :
       {program(), uninstaller, program() + L".new", uninstaller + L".new"}) {
    testing::write_file(path, "old");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  RecordingShell shell;
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = false}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(false);
  for (const std::wstring& path : {program(), uninstaller}) {
    SCOPED_TRACE(win::to_utf8(path));
    // For a file that does not exist the call returns a value with all bits set, the read-only bit
    // among them, so a missing file fails this check too.
    EXPECT_FALSE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_FALSE(testing::path_exists(uninstaller + L".new"));
}

// An update while Vorlen runs from the install folder and does not end: forced after 8 s.
TEST_F(InstallTest, RunningVorlenThatDoesNotEndIsForcedAndReplaced) {
  TempDir dir;
  use_profile(dir.path());
  testing::make_dirs(install_dir());
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program().c_str(), FALSE));
  win::unique_handle running = testing::start_process(program(), L"-1");
  ASSERT_TRUE(running);
  RecordingShell shell;
  auto start = ::GetTickCount64();
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = false}));
  ASSERT_TRUE(done) << done.error().text();
  // The lower bound shows that the program was given its full time to leave before it was forced;
  // a run that ended it at once would also install correctly but fail here.
  EXPECT_GE(::GetTickCount64() - start, 8000u);
  // A process handle becomes signalled when the process has ended. The wait of up to 5 seconds
  // allows for an end that is still under way when the install returns.
  EXPECT_EQ(::WaitForSingleObject(running.get(), 5000), WAIT_OBJECT_0);
  expect_installed(false);
}

// Unattended with no forcing: a Vorlen that stays running fails the run and nothing changes; one
// that leaves within the grace period lets it install as usual.
TEST_F(InstallTest, NoForceCloseFailsWhileVorlenStaysAndInstallsOnceItLeaves) {
  struct Case {
    const char* name;
    const wchar_t* runs_for;  // the stand-in's milliseconds; -1: until ended
    bool installs;
  };
  const auto cases = std::to_array<Case>({{"stays", L"-1", false}, {"leaves", L"1500", true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    use_profile(dir.path());
    RecordingShell first;
    // Each pass makes a complete install of its own first. The temporary folder is new each time
    // but the registry sandbox is shared, so this also replaces the entry that the pass before
    // left.
    Result<> installed =
        kept_by_session(first, run_install(first, InstallOptions{.desktop_shortcut = false}));
    ASSERT_TRUE(installed) << installed.error().text();
    ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program().c_str(), FALSE));
    const std::optional<std::string> running_program = testing::read_file(program());
    // An older version's entry, which a run that went ahead would rewrite.
    const std::wstring old_version = L"0.9.0";
    // The size is in bytes and includes the terminator: "0.9.0" takes (5 + 1) * 2 = 12.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(),
                                L"DisplayVersion", REG_SZ, old_version.c_str(),
                                static_cast<DWORD>((old_version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    win::unique_handle running = testing::start_process(program(), c.runs_for);
    ASSERT_TRUE(running);

    RecordingShell shell;
    Result<> done = kept_by_session(
        shell, run_install(shell, InstallOptions{.desktop_shortcut = false, .force_close = false}));
    if (c.installs) {
      ASSERT_TRUE(done) << done.error().text();
      expect_installed(false);
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), SetupError::Kind::VorlenRunning);
    EXPECT_EQ(done.error().text(), SetupError::vorlen_running().text());
    // A wait of zero only asks for the state: anything but WAIT_OBJECT_0 means that the process
    // still runs. This has to come before the test ends the process itself, which it does so that
    // no running program keeps its file in the temporary folder.
    EXPECT_NE(::WaitForSingleObject(running.get(), 0), WAIT_OBJECT_0) << "Vorlen was forced";
    EXPECT_EQ(testing::read_file(program()), running_program);
    EXPECT_EQ(registry_text(L"DisplayVersion"), old_version);
    EXPECT_EQ(registry_text(L"InstallLocation"), install_dir());
    std::vector<Event> events = progress_events(shell);
    // Exactly one event: the run stopped while it waited for Vorlen, before it touched a file.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().label, "Closing Vorlen");
    ::TerminateProcess(running.get(), 0);
    ::WaitForSingleObject(running.get(), 5000);
  }
}

TEST_F(InstallTest, ProfilePathWithUnusualCharacters) {
  TempDir dir;
  // Non-ASCII letters, an emoji (a surrogate pair), & % ^ ' and spaces.
  std::wstring root = join_path(dir.path(), L"Zoë Ångström \U0001F3AE & 100% ^up 'quoted' x");
  // These characters are ordinary in a Windows path but special in a command line or a format
  // string. The links, the registry values and the files must all carry them unchanged, which
  // expect_installed checks against the same root.
  testing::make_dirs(root);
  use_profile(root);
  RecordingShell shell;
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
}

// An install folder whose files' paths would be longer than Windows can start a program from or
// point a shortcut at is refused before anything is written: no event, no folder, no entry.
TEST_F(InstallTest, InstallFolderLongerThanMaxPathIsRefusedBeforeWriting) {
  struct Case {
    const char* name;
    size_t longest_file;  // the longest path among the files that the install would write
    bool refused;
  };
  // In the test profile the Start-menu shortcut has the longest path of all.
  const auto cases = std::to_array<Case>({{"one over", LONGEST_INSTALL_PATH + 1, true},
                                          {"at the limit", LONGEST_INSTALL_PATH, false}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring tail =
        L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vorlen.lnk";
    // The rest of the path is filled with one folder name made of the letter d. With a temporary
    // folder of 60 characters, the separator and a tail of 65, fixed is 126; a longest path of 260
    // needs 134 letters, and 60 + 1 + 134 + 65 is 260 again.
    const size_t fixed = dir.path().size() + 1 + tail.size();
    // Stops the test if the temporary folder is already too deep. The unsigned subtraction on the
    // next line would otherwise wrap round to a huge length.
    ASSERT_LT(fixed, c.longest_file);
    const std::wstring root = join_path(dir.path(), std::wstring(c.longest_file - fixed, L'd'));
    use_profile(root, {.with_desktop = false});
    RecordingShell shell;
    Result<> done =
        kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = false}));
    if (!c.refused) {
      ASSERT_TRUE(done) << done.error().text();
      // At the limit it is enough that the install succeeds; the checks below are for the refused
      // case.
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code(), std::optional<uint32_t>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(done.error().text().starts_with("Vorlen cannot be installed here: the path " +
                                                win::to_utf8(start_menu_link()) +
                                                " would be longer than the 259 characters"))
        << done.error().text();
    EXPECT_TRUE(done.error().text().ends_with("Nothing was changed.")) << done.error().text();
    // The length is checked ahead of the first step, so unlike a failure further on there is not
    // even a "Closing Vorlen" event, and a running Vorlen is not asked to close for an install
    // that cannot work.
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(testing::path_exists(install_dir()));
    EXPECT_FALSE(testing::path_exists(start_menu_link()));
    EXPECT_FALSE(read_installed_version());
  }
}

// The uninstall entry's values exactly as stored: names, types and bytes.
std::vector<win::StoredValue> entry_values() {
  std::vector<win::StoredValue> values;
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), 0, KEY_READ,
                      key.put()) != ERROR_SUCCESS) {
    // No key gives an empty list, the same as a key without values. Tests that must tell these
    // apart ask for the key itself.
    return values;
  }
  for (const win::StoredValue& value : win::ValueList(key.get())) values.push_back(value);
  return values;
}

// Compares position by position, so the same values in another order count as a difference. The
// stored type matters as well as the bytes: a text rewritten with another registry type is not the
// same value.
bool same_values(const std::vector<win::StoredValue>& a, const std::vector<win::StoredValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
  }
  return true;
}

// Every file of the install folder by name, with its bytes.
std::vector<std::pair<std::wstring, std::optional<std::string>>> folder_files(
    const std::wstring& folder) {
  std::vector<std::pair<std::wstring, std::optional<std::string>>> files;
  WIN32_FIND_DATAW data;
  win::unique_hfind find(::FindFirstFileW(join_path(folder, L"*").c_str(), &data));
  if (!find) return files;
  // Lists one level only. A subfolder appears under its name, so one that a run left behind makes
  // a comparison fail even though its contents are not looked into.
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    files.emplace_back(name, testing::read_file(join_path(folder, name)));
  } while (::FindNextFileW(find.get(), &data));
  // The file system promises no order for a search, so the list is sorted to make two of them
  // comparable.
  std::sort(files.begin(), files.end());
  return files;
}

// An installed older Vorlen: its program, uninstaller and an entry with an older version and
// a value of another program's making.
class UpdateTest : public InstallTest {
 protected:
  void SetUp() override {
    use_profile(dir_.path());
    RecordingShell first;
    // A real install comes first, and its parts are then replaced by older ones. The updates thus
    // start from a complete set of folders, links and registry values. A fatal failure in here
    // keeps the test body from running.
    Result<> installed =
        kept_by_session(first, run_install(first, InstallOptions{.desktop_shortcut = true}));
    ASSERT_TRUE(installed) << installed.error().text();
    testing::write_file(program(), "MZ old program");
    testing::write_file(uninstaller(), "MZ old uninstaller");
    const std::wstring old_version = L"0.9.0";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(),
                                L"DisplayVersion", REG_SZ, old_version.c_str(),
                                static_cast<DWORD>((old_version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // A value that the installer knows nothing about. It has to survive both an undone update and
    // the comparison with entry_before_, which would miss it if the entry were deleted and written
    // anew.
    const DWORD other = 7;
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(),
                                L"OtherTool", REG_DWORD, &other, sizeof other),
              ERROR_SUCCESS);
    // Taken out so that the old entry lacks a value which the current installer writes. An undone
    // update must then remove what it added and not merely restore the values that were there
    // before.
    ASSERT_EQ(::RegDeleteKeyValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(),
                                   L"QuietUninstallString"),
              ERROR_SUCCESS);
    // The snapshots come last, after all the changes above, as they are what expect_as_before
    // compares with.
    files_before_ = folder_files(install_dir());
    entry_before_ = entry_values();
  }
  std::wstring uninstaller() const { return join_path(install_dir(), L"uninstall.exe"); }

  // The install folder and the entry are byte for byte as before the run, apart from backups
  // left to the cleanup after the setup.
  void expect_as_before() {
    auto files = folder_files(install_dir());
    const std::vector<std::wstring> pending = state_.pending_removals();
    // A backup that could not be deleted is not a fault as long as the run has listed it for later
    // removal. Files are matched by full path, so a stray file which the state does not name stays
    // in the list and fails the comparison.
    std::erase_if(files, [&](const auto& file) {
      return std::find(pending.begin(), pending.end(), join_path(install_dir(), file.first)) !=
             pending.end();
    });
    EXPECT_TRUE(files == files_before_) << "the install folder changed";
    EXPECT_TRUE(same_values(entry_values(), entry_before_)) << "the entry's values changed";
    // Checks where the link points and not its bytes, so a test that puts other content into the
    // link has to compare the files itself.
    EXPECT_EQ(link_target(start_menu_link()), program());
  }

  TempDir dir_;
  // Runs must be given a shell made with this state. With a separate one, their leftover backups
  // would be unknown to expect_as_before and count as changes.
  SetupState state_{SetupMode::update, {}};
  std::vector<std::pair<std::wstring, std::optional<std::string>>> files_before_;
  std::vector<win::StoredValue> entry_before_;
};

TEST_F(UpdateTest, AFailureAtAnyStepLeavesProgramUninstallerAndEntryAsTheyWere) {
  struct Case {
    InstallStep step;
    const char* last_event;
  };
  // The steps are in the order in which a run takes them. Making the folder has no event of its
  // own, so a failure there still shows "Closing Vorlen" as the last one.
  const auto cases = std::to_array<Case>({{InstallStep::folder, "Closing Vorlen"},
                                          {InstallStep::program, "Copying files"},
                                          {InstallStep::uninstaller, "Adding uninstaller"},
                                          {InstallStep::shortcuts, "Creating shortcuts"},
                                          {InstallStep::entry, "Registering Vorlen with Windows"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // The fault lasts as long as this object, that is for one pass. The passes share one
    // installation, so each also proves that the pass before left it fit for another update.
    testing::FailingInstallStep failing(c.step);
    RecordingShell shell(&state_);
    Result<> done =
        kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code(), std::optional<uint32_t>(ERROR_WRITE_FAULT));
    EXPECT_TRUE(done.error().text().ends_with(SetupError::io(ERROR_WRITE_FAULT).text() +
                                              " Nothing was changed."))
        << done.error().text();
    EXPECT_EQ(progress_events(shell).back().label, c.last_event);
    expect_as_before();
  }
  // Once the step works again the update goes through and leaves no backup behind.
  RecordingShell shell(&state_);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
  // The count covers whatever else could be lying there: backups, ".new" copies or a folder of
  // records.
  EXPECT_EQ(folder_files(install_dir()).size(), 2u) << "more than the program and uninstaller";
}

// The reported failure: the uninstaller is held by another program. The new program had already
// replaced the old one; the run puts the old one back and says which file is in use.
TEST_F(UpdateTest, HeldUninstallerPutsTheOldProgramBack) {
  testing::FileHolder holder(uninstaller());
  ASSERT_TRUE(holder.holding());
  RecordingShell shell(&state_);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_FALSE(done);
  // The last event shows that the run got past the program and failed at the uninstaller, so there
  // really was a replaced program to put back.
  EXPECT_EQ(progress_events(shell).back().label, "Adding uninstaller");
  EXPECT_TRUE(done.error().text().starts_with(
      "The uninstaller could not be replaced: " + win::to_utf8(uninstaller()) + " is in use by "))
      << done.error().text();
  EXPECT_TRUE(done.error().text().ends_with("Nothing was changed.")) << done.error().text();
  // The holder has to let go first, since expect_as_before reads the bytes of the held file too.
  holder.release();
  expect_as_before();
}

// The backup of an earlier failed update that still waits for its cleanup, held with the
// uninstaller it is another name of: this run's backups have names of their own, so the update
// goes through; the held leftover stays for a later run and is in no cleanup of this one.
TEST_F(UpdateTest, AHeldBackupOfAnEarlierRunStopsNothing) {
  // This name has no run number, unlike the backups a run makes now, such as
  // "vorlen.old-5-1-1.exe". A run that still used the plain name would meet the held file and
  // fail.
  const std::wstring old_uninstaller = join_path(install_dir(), L"uninstall.old.exe");
  testing::write_file(old_uninstaller, "MZ older uninstaller");
  testing::FileHolder holder(old_uninstaller);
  ASSERT_TRUE(holder.holding());
  RecordingShell shell(&state_);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
  EXPECT_TRUE(testing::path_exists(old_uninstaller));
  for (const std::wstring& pending : state_.pending_removals()) {
    // Lowered on both sides because Windows treats names that differ in case as the same file.
    EXPECT_NE(win::ascii_lower(pending), win::ascii_lower(old_uninstaller));
  }
}

// A failed update whose backup waits for its cleanup, then a second failed run while that
// cleanup deletes its paths: the cleanup deletes nothing of the second run, which puts the old
// program back.
TEST_F(UpdateTest, AnEarlierRunsCleanupDeletesNothingOfTheNextRun) {
  std::vector<std::wstring> first_leftovers;
  {
    testing::FileHolder holder(uninstaller());
    ASSERT_TRUE(holder.holding());
    // The first run has a state of its own, so that what it leaves is known by its own list and
    // does not mix with that of the second run. The block also ends the hold on the uninstaller
    // before the second run starts.
    SetupState first_state{SetupMode::update, {}};
    RecordingShell first(&first_state);
    ASSERT_FALSE(
        kept_by_session(first, run_install(first, InstallOptions{.desktop_shortcut = true})));
    first_leftovers = first_state.pending_removals();
  }
  // Whatever the first run left, and what its cleanup would have deleted by the old names.
  for (const wchar_t* name : {L"vorlen.old.exe", L"uninstall.old.exe"}) {
    first_leftovers.push_back(join_path(install_dir(), name));
  }
  auto first_cleanup = [&] {
    // The results are ignored: some of these paths do not exist, and a cleanup goes on to the next
    // one in that case.
    for (const std::wstring& path : first_leftovers) ::DeleteFileW(path.c_str());
  };
  RecordingShell shell(&state_);
  Result<> done = [&] {
    // The cleanup is called when the run reaches the entry step, and then the step fails. By then
    // the program and the uninstaller have been replaced and their backups are needed for the way
    // back, so this is the moment at which a shared name would do the most harm. The lambda limits
    // the fault to this one run.
    testing::FailingInstallStep failing(InstallStep::entry, first_cleanup);
    return kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  }();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().ends_with("Nothing was changed.")) << done.error().text();
  expect_as_before();
}

// A reinstall that fails after the shortcuts were rewritten puts each one back byte for byte,
// one that a newer version would have changed included.
TEST_F(UpdateTest, ChangedShortcutsArePutBackByteForByte) {
  const std::wstring desktop = desktop_link();
  // These bytes are not a valid link, so they can come back only from a copy of the file. Making
  // the shortcut again from its target would not restore them. That is also why expect_as_before,
  // which reads the link's target, is not used here.
  const std::string custom_start = "custom start-menu link bytes";
  testing::write_file(start_menu_link(), custom_start);
  const std::optional<std::string> desktop_before = testing::read_file(desktop);
  ASSERT_TRUE(desktop_before);
  files_before_ = folder_files(install_dir());
  // The entry step follows the shortcuts, so a failure there comes when both links have been
  // written. A failure at the shortcuts step must give the same result.
  for (InstallStep step : {InstallStep::shortcuts, InstallStep::entry}) {
    SCOPED_TRACE(static_cast<int>(step));
    RecordingShell shell(&state_);
    Result<> done = [&] {
      testing::FailingInstallStep failing(step);
      return kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
    }();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text().ends_with("Nothing was changed.")) << done.error().text();
    EXPECT_EQ(testing::read_file(start_menu_link()), custom_start);
    EXPECT_EQ(testing::read_file(desktop), desktop_before);
    EXPECT_TRUE(folder_files(install_dir()) == files_before_);
  }
}

// Where the Restart Manager cannot tell who holds the file, the text says "another program".
TEST_F(UpdateTest, HolderUnknownToTheSystemIsAnotherProgram) {
  if (!testing::running_under_wine()) {
    GTEST_SKIP() << "Windows names the holder (see HolderIsNamedWhereWindowsCanTell)";
  }
  testing::FileHolder holder(uninstaller());
  ASSERT_TRUE(holder.holding());
  RecordingShell shell(&state_);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().text().find(win::to_utf8(uninstaller()) +
                                     " is in use by another program. Close that program, then "
                                     "try again."),
            std::string::npos)
      << done.error().text();
}

// Windows' Restart Manager names the program that holds the file: the test helper.
TEST_F(UpdateTest, HolderIsNamedWhereWindowsCanTell) {
  SKIP_UNDER_WINE("RmGetList gives an empty list even while another process holds the file");
  testing::FileHolder holder(uninstaller());
  ASSERT_TRUE(holder.holding());
  RecordingShell shell(&state_);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_FALSE(done);
  // Only the beginning of the name is looked for, so the test accepts whatever the system adds
  // after it.
  EXPECT_NE(done.error().text().find(" is in use by hold_file"), std::string::npos)
      << done.error().text();
}

// A run killed mid-way leaves its backups (hard links of the old files) and a partial copy, each
// named in its record; recovery and the next run leave none of them. Files whose names look like
// those of a run but that no record names are the user's: they stay.
TEST_F(UpdateTest, ARunAfterAKilledOneLeavesNoBackupAndOnlyWhatItsRecordNames) {
  // The numbers identify the run: the backup carries 5-1-1 in its name and the record further down
  // is called 5-1-1.run.
  const std::wstring backup = join_path(install_dir(), L"vorlen.old-5-1-1.exe");
  ASSERT_EQ(win::keep_backup(program(), backup), static_cast<DWORD>(ERROR_SUCCESS));
  testing::write_file(join_path(install_dir(), L"uninstall.exe.new"), "MZ partial");
  // What the killed run had noted before it stopped: the program is to be put back from the
  // backup, the backup is a leftover to delete, and the half-written uninstaller copy is a new
  // file to remove.
  const Undo undos[] = {{.kind = Undo::Kind::put_back_backup, .path = program(), .other = backup},
                        {.kind = Undo::Kind::leftover, .path = backup},
                        {.kind = Undo::Kind::delete_new_file,
                         .path = join_path(install_dir(), L"uninstall.exe.new")}};
  // A record is a header line followed by one line for each undo, written here with the same
  // functions as a run uses, so the test follows the format if it changes.
  std::string record = record_header(false) + "\n";
  for (const Undo& undo : undos) record += *record_line(undo) + "\n";
  testing::make_dirs(records_dir(install_dir()));
  testing::write_file(join_path(records_dir(install_dir()), L"5-1-1.run"), record);
  // Names made to look like a run's own: one has the exact pattern of a backup but a number that
  // has no record, others merely share a beginning. Cleaning up by name pattern would delete them.
  const std::vector<std::wstring> users = {join_path(install_dir(), L"vorlen.old-9-9-9.exe"),
                                           join_path(install_dir(), L"Vorlen.older.exe"),
                                           join_path(install_dir(), L"vorlen-removed-1-1-1"),
                                           join_path(install_dir(), L"vorlen-removed-mine\\a.mp4")};
  testing::make_dirs(join_path(install_dir(), L"vorlen-removed-mine"));
  for (const std::wstring& path : users) testing::write_file(path, "the user's");

  // Recovery comes before the install, since it works from the record that the killed run left and
  // has to finish with the old files before a new run replaces them.
  recover_earlier_runs(install_dir());
  RecordingShell shell(&state_);
  Result<> done =
      kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
  EXPECT_FALSE(testing::path_exists(backup));
  EXPECT_FALSE(testing::path_exists(join_path(install_dir(), L"uninstall.exe.new")));
  for (const std::wstring& path : users) {
    EXPECT_EQ(testing::read_file(path), "the user's") << win::to_utf8(path);
  }
  // With the last record dealt with, the folder that held them must be gone as well.
  EXPECT_FALSE(testing::path_exists(records_dir(install_dir())));
}

// A step that throws (a library fault) unwinds through the run: its transaction still puts
// everything back, from what it owns itself.
TEST_F(UpdateTest, AStepThatThrowsIsRolledBackCleanly) {
  for (InstallStep step : {InstallStep::program, InstallStep::uninstaller, InstallStep::entry}) {
    SCOPED_TRACE(static_cast<int>(step));
    // The function throws when the run reaches the step, so the run is left by an exception and
    // not by an error result. It is not a SetupError, which stands for a fault that the installer
    // does not expect.
    testing::FailingInstallStep throwing(step, [] { throw std::length_error("a library fault"); });
    RecordingShell shell(&state_);
    bool thrown = false;
    try {
      // There is no result to look at, because the call does not return. kept_by_session is left
      // out for the same reason, so the undoing has to happen inside run_install, while the
      // exception passes through it.
      static_cast<void>(run_install(shell, InstallOptions{.desktop_shortcut = true}));
    } catch (const std::length_error&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    expect_as_before();
    // Checked on its own because a record left here would make a later run undo steps that have
    // already been undone.
    EXPECT_FALSE(testing::path_exists(records_dir(install_dir())));
  }
}

// A first install that fails at any step takes back what it made.
TEST_F(InstallTest, AFirstInstallThatFailsLeavesNoFolderNoShortcutAndNoEntry) {
  for (InstallStep step : {InstallStep::folder, InstallStep::program, InstallStep::uninstaller,
                           InstallStep::shortcuts, InstallStep::entry}) {
    SCOPED_TRACE(static_cast<int>(step));
    TempDir dir;
    // Each step gets a new, empty profile, because what a first install takes back differs from an
    // update: the folder and the entry did not exist before and must go altogether.
    use_profile(dir.path());
    RecordingShell shell;
    Result<> done = [&] {
      testing::FailingInstallStep failing(step);
      return kept_by_session(shell, run_install(shell, InstallOptions{.desktop_shortcut = true}));
    }();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text().ends_with("Nothing was changed.")) << done.error().text();
    EXPECT_FALSE(testing::path_exists(install_dir()));
    EXPECT_FALSE(testing::path_exists(start_menu_link()));
    EXPECT_FALSE(testing::path_exists(desktop_link()));
    // Asks for the key and not for a value in it, so an entry that was emptied but left standing
    // fails too.
    EXPECT_FALSE(testing::registry_key_exists(UNINSTALL_KEY_PATH));
  }
}

TEST(FailureText, NamesTheFileTheReasonAndWhatToDo) {
  struct Case {
    const char* name;
    std::optional<uint32_t> code;
    std::wstring_view holder;
    std::string expected;
  };
  const std::string what = "Vorlen could not be replaced";
  // Two codes lead to "in use": access denied, which replacing a held file can give, and a sharing
  // violation. A code without advice of its own and no code at all share the same general
  // sentence.
  const auto cases = std::to_array<Case>({
      {"held, holder unknown", ERROR_ACCESS_DENIED, L"",
       "Vorlen could not be replaced: C:\\V\\vorlen.exe is in use by another program. Close that "
       "program, then try again."},
      {"held, holder named", ERROR_SHARING_VIOLATION, L"Clip Editor",
       "Vorlen could not be replaced: C:\\V\\vorlen.exe is in use by Clip Editor. Close that "
       "program, then try again."},
      {"disk full", ERROR_DISK_FULL, L"",
       "Vorlen could not be replaced: the disk that holds C:\\V\\vorlen.exe is full. Free some "
       "space, then try again."},
      {"a file where the folder goes", ERROR_ALREADY_EXISTS, L"",
       "Vorlen could not be replaced: a file stands where the folder C:\\V\\vorlen.exe belongs. "
       "Move or rename that file, then try again."},
      {"read-only drive", ERROR_WRITE_PROTECT, L"",
       "Vorlen could not be replaced: C:\\V\\vorlen.exe cannot be changed. Check that the drive "
       "is writable, then try again."},
      {"anything else", ERROR_GEN_FAILURE, L"",
       "Vorlen could not be replaced: C:\\V\\vorlen.exe. Try again; if it fails again, restart "
       "Windows first."},
      {"no code", std::nullopt, L"",
       "Vorlen could not be replaced: C:\\V\\vorlen.exe. Try again; if it fails again, restart "
       "Windows first."},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_lead(what, L"C:\\V\\vorlen.exe", c.code, c.holder), c.expected);
  }
}

TEST(FailureText, KeepsKindAndCodeAndWrapsTheSystemText) {
  const SetupError cause = SetupError::system(
      static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)), L"Sharing violation.");
  // The error holds 0x80070020, the HRESULT form of Win32 code 32, and the function gives back the
  // 32. E_POINTER further down, 0x80004003, does not wrap a Win32 code and is returned as it is,
  // while a plain message has no code.
  EXPECT_EQ(win32_code_of(cause), std::optional<uint32_t>(ERROR_SHARING_VIOLATION));
  const SetupError explained = followed_by_changes(
      cause.explained("Lead."), {make_item(item::ENTRY), make_item(item::NEW_FILE, L"C:\\f")});
  EXPECT_EQ(explained.kind(), SetupError::Kind::System);
  // Adding the lead and the changes alters the text alone. The code stays in its HRESULT form, so
  // code that decides by kind or code sees the same error as before.
  EXPECT_EQ(explained.code(), cause.code());
  EXPECT_EQ(explained.text(), "Lead. (" + cause.text() +
                                  ") Changed: the uninstall entry holds the new version; new "
                                  "file C:\\f.");
  EXPECT_EQ(changes_text({}), "Nothing was changed.");
  EXPECT_EQ(win32_code_of(SetupError::system(static_cast<int32_t>(E_POINTER), L"")),
            std::optional<uint32_t>(static_cast<uint32_t>(E_POINTER)));
  EXPECT_FALSE(win32_code_of(SetupError::message("x")));
}

// Each failed step and reason gives the page the same parts as the English text names.
TEST(FailureText, GivesTheStepTheReasonTheFileAndTheSystemTextAsValues) {
  struct Case {
    const char* name;
    FailedStep step;
    SetupError cause;
    std::wstring_view holder;
    std::string step_key;
    std::string reason;
    std::string holder_value;
  };
  // Beside the plain codes, one cause comes as an HRESULT and must lead to the same reason as its
  // Win32 code. ERROR_DIRECTORY counts as a file in the way, as ERROR_ALREADY_EXISTS does.
  const auto cases = std::to_array<Case>({
      {"held by a named program", FailedStep::program, SetupError::io(ERROR_SHARING_VIOLATION),
       L"Clip Editor", "program", "inUse", "Clip Editor"},
      {"held, holder unknown", FailedStep::uninstaller, SetupError::io(ERROR_ACCESS_DENIED), L"",
       "uninstaller", "inUse", ""},
      {"held, as a HRESULT", FailedStep::entry,
       SetupError::system(static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION)), L"x"),
       L"", "entry", "inUse", ""},
      {"disk full", FailedStep::folder, SetupError::io(ERROR_DISK_FULL), L"", "folder", "diskFull",
       ""},
      {"a file where the folder goes", FailedStep::shortcut, SetupError::io(ERROR_DIRECTORY), L"",
       "shortcut", "fileInTheWay", ""},
      {"too long", FailedStep::backup, SetupError::io(ERROR_FILENAME_EXCED_RANGE), L"", "backup",
       "pathTooLong", ""},
      {"read-only", FailedStep::removal, SetupError::io(ERROR_WRITE_PROTECT), L"", "removal",
       "notWritable", ""},
      // A holder is named only where the reason is that the file is in use.
      {"anything else", FailedStep::program, SetupError::io(ERROR_GEN_FAILURE), L"Clip Editor",
       "program", "other", ""},
      {"no code", FailedStep::program, SetupError::message("Odd."), L"", "program", "other", ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupError failed = step_failure(c.cause, c.step, L"C:\\V\\f", c.holder);
    ASSERT_TRUE(failed.details());
    const FailureDetails& parts = *failed.details();
    EXPECT_EQ(parts.step, c.step_key);
    EXPECT_EQ(parts.reason, c.reason);
    EXPECT_EQ(parts.file, "C:\\V\\f");
    EXPECT_EQ(parts.holder, c.holder_value);
    EXPECT_EQ(parts.system, c.cause.text());
    // At this point it is not yet known what the run left behind. The two lists stay without a
    // value until followed_by_changes or followed_by_after_removal adds one of them.
    EXPECT_FALSE(parts.changed);
    EXPECT_FALSE(parts.after);
    // The English text is the one the parts make, unchanged.
    EXPECT_EQ(failed.text(),
              failure_lead(step_words(c.step), L"C:\\V\\f", win32_code_of(c.cause), c.holder) +
                  " (" + c.cause.text() + ")");
  }
}

TEST(FailureText, WhatARunLeftIsInTheTextAndInTheDetails) {
  const SetupError cause =
      step_failure(SetupError::io(ERROR_WRITE_FAULT), FailedStep::uninstaller, L"C:\\V\\u", L"");
  // One item of each kind an install can leave. They are named in the order given, separated by
  // semicolons, and an item with two paths uses the second for the file that holds the previous
  // version.
  const std::vector<FailureItem> left = {
      make_item(item::ENTRY), make_item(item::NEW_SHORTCUT, L"C:\\S\\Vorlen.lnk"),
      make_item(item::NEW_VERSION, L"C:\\V\\vorlen.exe", L"C:\\V\\vorlen.old.exe"),
      make_item(item::NEW_FILE, L"C:\\V\\uninstall.exe"), make_item(item::NEW_FOLDER, L"C:\\V")};
  const SetupError failed = followed_by_changes(cause, left);
  EXPECT_EQ(failed.text(), cause.text() +
                               " Changed: the uninstall entry holds the new version; new shortcut "
                               "C:\\S\\Vorlen.lnk; C:\\V\\vorlen.exe is the new version (the "
                               "previous one is C:\\V\\vorlen.old.exe); new file "
                               "C:\\V\\uninstall.exe; new folder C:\\V.");
  ASSERT_TRUE(failed.details());
  EXPECT_EQ(failed.details()->step, "uninstaller");
  EXPECT_EQ(failed.details()->changed, std::optional<std::vector<FailureItem>>(left));
  // An item is a key for the page and its paths in UTF-8, so the page can word it in its own
  // language without taking the English text apart.
  EXPECT_EQ(left[2], (FailureItem{"newVersion", "C:\\V\\vorlen.exe", "C:\\V\\vorlen.old.exe"}));

  // An error that came without parts (the damaged payload) leads with its own text.
  const SetupError damaged = followed_by_changes(SetupError::io_message("Damaged."), {});
  EXPECT_EQ(damaged.text(), "Damaged. Nothing was changed.");
  ASSERT_TRUE(damaged.details());
  EXPECT_EQ(damaged.details()->text, "Damaged.");
  EXPECT_TRUE(damaged.details()->reason.empty());
  // std::in_place makes a list that is present but empty, which is not equal to an optional
  // without a value.
  EXPECT_EQ(damaged.details()->changed, std::optional<std::vector<FailureItem>>(std::in_place));
}

TEST(FailureText, WhatAnUninstallDidAfterItsFailure) {
  struct Case {
    const char* name;
    std::vector<FailureItem> after;
    std::string said;
  };
  // After a failed uninstall the items are whole sentences joined by spaces, not parts of one
  // "Changed:" sentence. An empty list gives the same words as for an install.
  const std::vector<Case> cases = {
      {"nothing", {}, "Nothing was changed."},
      {"shortcuts back, autostart gone",
       {make_item(item::SHORTCUTS_BACK), make_item(item::NO_AUTOSTART)},
       "The shortcuts were put back. Vorlen no longer starts when you sign in."},
      {"a shortcut not back",
       {make_item(item::SHORTCUT_NOT_BACK, L"C:\\D\\Vorlen.lnk")},
       "The shortcut C:\\D\\Vorlen.lnk could not be put back."},
  };
  const SetupError cause =
      step_failure(SetupError::io(ERROR_SHARING_VIOLATION), FailedStep::removal, L"C:\\V\\d", L"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupError failed = followed_by_after_removal(cause, c.after);
    EXPECT_EQ(failed.text(), cause.text() + " " + c.said);
    ASSERT_TRUE(failed.details());
    EXPECT_EQ(failed.details()->after, std::optional<std::vector<FailureItem>>(c.after));
    // An error carries one of the two lists: after an uninstall it is "after", and "changed" stays
    // without a value.
    EXPECT_FALSE(failed.details()->changed);
    EXPECT_EQ(failed.details()->reason, "inUse");
  }
}

TEST(FailureText, ATooLongInstallFolderNamesThePathAndTheLimit) {
  const SetupError cause = SetupError::io(ERROR_FILENAME_EXCED_RANGE);
  // The limit is passed in and shows up both in the sentence and in the details. The code of the
  // cause is kept, so callers can still recognise ERROR_FILENAME_EXCED_RANGE.
  const SetupError failed = path_too_long_failure(cause, L"C:\\long\\path", 259);
  EXPECT_EQ(failed.text(),
            "Vorlen cannot be installed here: the path C:\\long\\path would be longer than the "
            "259 characters that Windows allows. (" +
                cause.text() + ") Nothing was changed.");
  EXPECT_EQ(failed.code(), cause.code());
  // No step is set, since the run is refused before it starts one. This failure has a reason of
  // its own, unlike "pathTooLong", which a step gives when it meets the same code.
  FailureDetails parts;
  parts.reason = "installPathTooLong";
  parts.file = "C:\\long\\path";
  parts.limit = 259;
  parts.system = cause.text();
  parts.changed.emplace();
  ASSERT_TRUE(failed.details());
  EXPECT_EQ(*failed.details(), parts);
}

}  // namespace
}  // namespace setup
