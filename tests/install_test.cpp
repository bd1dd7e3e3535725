// The install pipeline end to end: files, shortcuts, entry, events, failures and odd paths.
#include "install/install.h"

#include <windows.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "install/layout.h"
#include "install/registration.h"
#include "install/shortcuts.h"
#include "support/com_apartment.h"
#include "support/recording_shell.h"
#include "support/shell_link.h"
#include "support/test_profile.h"
#include "support/test_support.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::RecordingShell;
using testing::RegistrySandbox;
using testing::ScopedTestProfile;
using testing::TempDir;

const ::testing::Environment* const com_apartment =
    ::testing::AddGlobalTestEnvironment(new testing::ComApartmentEnvironment);

struct Event {
  double percent;
  std::string label;
};

std::vector<Event> progress_events(const RecordingShell& shell) {
  std::vector<Event> events;
  for (const Progress& p : shell.events()) events.push_back({p.percent, p.label});
  return events;
}

// Checks the whole event sequence of a successful run.
void expect_install_events(const std::vector<Event>& events) {
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front().percent, 2);
  EXPECT_EQ(events.front().label, "Closing Vorlen");
  size_t i = 1;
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
  ASSERT_EQ(events.size() - i, tail.size());
  for (const auto& [percent, label] : tail) {
    EXPECT_EQ(events[i].percent, percent);
    EXPECT_EQ(events[i].label, label);
    ++i;
  }
}

// The link's target as its item list names it (Wine keeps the Unicode names only there).
std::optional<std::wstring> link_target(const std::wstring& link) {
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
  std::wstring text(32768, L'\0');
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD type = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::optional<DWORD> registry_dword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), name,
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// A whole profile in a temporary folder: the known folders and LOCALAPPDATA point into it.
class InstallTest : public ::testing::Test {
 protected:
  void use_profile(const std::wstring& root, ScopedTestProfile::Options options = {}) {
    root_ = root;
    profile_.emplace(root, options);
  }

  std::wstring install_dir() const { return join_path(root_, L"AppData\\Local\\Vorlen"); }
  std::wstring program() const { return join_path(install_dir(), L"vorlen.exe"); }
  std::wstring start_menu_link() const {
    return join_path(root_,
                     L"AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vorlen.lnk");
  }
  std::wstring desktop_link() const { return join_path(root_, L"Desktop\\Vorlen.lnk"); }

  // Everything a successful install leaves, checked against what it was given.
  void expect_installed(bool desktop_link_expected) {
    std::optional<std::string> written = testing::read_file(program());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->substr(0, 2), "MZ");
    EXPECT_TRUE(testing::read_file(testing::embedded_program_path()) == *written)
        << "the written program differs from the payload";
    std::optional<std::string> uninstaller =
        testing::read_file(join_path(install_dir(), L"uninstall.exe"));
    ASSERT_TRUE(uninstaller);
    EXPECT_TRUE(testing::read_file(*win::try_module_path()) == *uninstaller);
    EXPECT_FALSE(testing::path_exists(join_path(install_dir(), L"vorlen.exe.new")));

    EXPECT_EQ(link_target(start_menu_link()), program());
    EXPECT_EQ(link_working_dir(start_menu_link()), install_dir());
    if (desktop_link_expected) {
      EXPECT_EQ(link_target(desktop_link()), program());
      EXPECT_EQ(link_working_dir(desktop_link()), install_dir());
    }

    EXPECT_EQ(read_installed_version(), win::to_wide(APP_VERSION));
    EXPECT_EQ(registry_text(L"InstallLocation"), install_dir());
    EXPECT_EQ(registry_text(L"DisplayIcon"), L"\"" + program() + L"\"");
    EXPECT_EQ(registry_text(L"UninstallString"),
              L"\"" + join_path(install_dir(), L"uninstall.exe") + L"\" --uninstall");
    EXPECT_EQ(registry_dword(L"EstimatedSize"),
              static_cast<DWORD>((written->size() + uninstaller->size()) / 1024));
  }

  RegistrySandbox sandbox_;
  std::wstring root_;
  std::optional<ScopedTestProfile> profile_;
};

TEST_F(InstallTest, FreshInstallWritesEverythingAndReportsEachStep) {
  TempDir dir;
  use_profile(dir.path());
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
  expect_install_events(progress_events(shell));
}

TEST_F(InstallTest, ReinstallWithoutDesktopShortcutKeepsTheExistingOne) {
  TempDir dir;
  use_profile(dir.path());
  RecordingShell first;
  ASSERT_TRUE(run_install(first, InstallOptions{.desktop_shortcut = true}));
  std::optional<std::string> desktop_before = testing::read_file(desktop_link());
  ASSERT_TRUE(desktop_before);
  testing::write_file(start_menu_link(), "damaged");
  testing::write_file(program(), "old program");

  RecordingShell second;
  Result<> done = run_install(second, InstallOptions{.desktop_shortcut = false});
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
  EXPECT_EQ(testing::read_file(desktop_link()), desktop_before);
  expect_install_events(progress_events(second));
}

TEST_F(InstallTest, NoDesktopFolderMeansNoDesktopShortcutAndNoFailure) {
  TempDir dir;
  use_profile(dir.path(), {.with_desktop = false});
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(false);
  EXPECT_FALSE(testing::path_exists(desktop_link()));
}

// The desktop shortcut cannot be made (a file where the desktop folder should be): the run
// fails at the shortcuts with that I/O error, the Start-menu shortcut is in place, no entry.
TEST_F(InstallTest, FailedDesktopShortcutEndsTheRunAfterTheStartMenuOne) {
  TempDir dir;
  use_profile(dir.path());
  testing::write_file(join_path(dir.path(), L"Desktop"), "not a folder");
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), SetupError::Kind::Io);
  // The file stands where the folder should be made: the folder "already exists".
  EXPECT_EQ(done.error().code(), std::optional<uint32_t>(ERROR_ALREADY_EXISTS))
      << done.error().text();
  EXPECT_EQ(link_target(start_menu_link()), program());
  EXPECT_TRUE(testing::path_exists(join_path(install_dir(), L"uninstall.exe")));
  EXPECT_FALSE(read_installed_version());
  std::vector<Event> events = progress_events(shell);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().label, "Creating shortcuts");
}

TEST_F(InstallTest, MissingLocalAppDataFailsBeforeAnyEvent) {
  TempDir dir;
  use_profile(dir.path(), {.with_local_app_data = false});
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "LOCALAPPDATA is not set.");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(testing::path_exists(join_path(dir.path(), L"AppData")));
  EXPECT_FALSE(read_installed_version());
}

// Vorlen holds its program file and cannot be ended: the write fails at the move, the old
// program stays, vorlen.exe.new holds the new one, and nothing after "Copying files" happens.
TEST_F(InstallTest, HeldProgramFailsTheCopyAndKeepsTheOldOne) {
  TempDir dir;
  use_profile(dir.path());
  testing::make_dirs(install_dir());
  testing::write_file(program(), "old program");
  testing::FileHolder holder(program());
  ASSERT_TRUE(holder.holding());
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), SetupError::io(ERROR_ACCESS_DENIED).text());
  holder.release();
  EXPECT_EQ(testing::read_file(program()), "old program");
  std::optional<std::string> temporary =
      testing::read_file(join_path(install_dir(), L"vorlen.exe.new"));
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->substr(0, 2), "MZ");
  std::vector<Event> events = progress_events(shell);
  ASSERT_FALSE(events.empty());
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
  for (const std::wstring& path :
       {program(), uninstaller, program() + L".new", uninstaller + L".new"}) {
    testing::write_file(path, "old");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = false});
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(false);
  for (const std::wstring& path : {program(), uninstaller}) {
    SCOPED_TRACE(win::to_utf8(path));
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
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = false});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_GE(::GetTickCount64() - start, 8000u);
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
    Result<> installed = run_install(first, InstallOptions{.desktop_shortcut = false});
    ASSERT_TRUE(installed) << installed.error().text();
    ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program().c_str(), FALSE));
    const std::optional<std::string> running_program = testing::read_file(program());
    // An older version's entry, which a run that went ahead would rewrite.
    const std::wstring old_version = L"0.9.0";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(),
                                L"DisplayVersion", REG_SZ, old_version.c_str(),
                                static_cast<DWORD>((old_version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    win::unique_handle running = testing::start_process(program(), c.runs_for);
    ASSERT_TRUE(running);

    RecordingShell shell;
    Result<> done =
        run_install(shell, InstallOptions{.desktop_shortcut = false, .force_close = false});
    if (c.installs) {
      ASSERT_TRUE(done) << done.error().text();
      expect_installed(false);
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), SetupError::Kind::VorlenRunning);
    EXPECT_EQ(done.error().text(), SetupError::vorlen_running().text());
    EXPECT_NE(::WaitForSingleObject(running.get(), 0), WAIT_OBJECT_0) << "Vorlen was forced";
    EXPECT_EQ(testing::read_file(program()), running_program);
    EXPECT_EQ(registry_text(L"DisplayVersion"), old_version);
    EXPECT_EQ(registry_text(L"InstallLocation"), install_dir());
    std::vector<Event> events = progress_events(shell);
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
  testing::make_dirs(root);
  use_profile(root);
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_TRUE(done) << done.error().text();
  expect_installed(true);
}

// An install folder whose program path is longer than MAX_PATH. Where the system refuses such
// folders, the run fails at once. Where it allows them, the program and uninstaller are written
// whole, but no shell link can point there: the run fails at the shortcuts with "filename too
// long" rather than saving a link to nowhere, and registers nothing.
TEST_F(InstallTest, InstallFolderLongerThanMaxPathFailsWithoutHalfWrittenFiles) {
  TempDir dir;
  std::wstring root = dir.path();
  while (join_path(root, L"AppData\\Local\\Vorlen").size() <= 270) {
    root = join_path(root, std::wstring(40, L'd'));
  }
  use_profile(root);
  RecordingShell shell;
  Result<> done = run_install(shell, InstallOptions{.desktop_shortcut = true});
  ASSERT_FALSE(done);
  std::vector<Event> events = progress_events(shell);
  ASSERT_FALSE(events.empty());
  if (done.error().kind() == SetupError::Kind::Io) {
    // A system without long paths refuses the install folder itself (Windows by default).
    EXPECT_EQ(events.back().label, "Closing Vorlen") << done.error().text();
    EXPECT_FALSE(testing::path_exists(program()));
  } else {
    // Long paths work for files (Wine, or Windows with long paths enabled).
    EXPECT_EQ(done.error().kind(), SetupError::Kind::System) << done.error().text();
    EXPECT_EQ(done.error().code(),
              static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)));
    EXPECT_EQ(events.back().label, "Creating shortcuts");
    EXPECT_TRUE(testing::read_file(program()) ==
                testing::read_file(testing::embedded_program_path()));
  }
  EXPECT_FALSE(testing::path_exists(start_menu_link()));
  EXPECT_FALSE(testing::path_exists(desktop_link()));
  EXPECT_FALSE(read_installed_version());
}

}  // namespace
}  // namespace setup
