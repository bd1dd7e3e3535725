// The uninstall pipeline over an installed state in a private folder tree and registry, and the
// removal of the sign-in start-up values.
#include "uninstall/uninstall.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "install/install.h"
#include "install/layout.h"
#include "support/com_apartment.h"
#include "support/recording_shell.h"
#include "support/test_profile.h"
#include "support/test_support.h"
#include "uninstall/deferred_removal.h"
#include "win/files.h"
#include "win/log_file.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::FileHolder;
using testing::make_dirs;
using testing::path_exists;
using testing::read_file;
using testing::RecordingShell;
using testing::registry_key_exists;
using testing::RegistrySandbox;
using testing::ScopedTestProfile;
using testing::sorted_registry_value_names;
using testing::TempDir;
using testing::write_file;

// Initialised before main, so the environment is registered before the tests run; GoogleTest owns
// the object and deletes it. The tests call run_install and run_uninstall on this same thread,
// which therefore has to be in the apartment.
const ::testing::Environment* const com_apartment =
    ::testing::AddGlobalTestEnvironment(new testing::ComApartmentEnvironment);

// --- registry helpers -----------------------------------------------------------------------

win::unique_hkey create_key(std::wstring_view path) {
  // Opens the key when it exists and creates it, with missing parents, when it does not, so a test
  // can call this again to add values to a key that make_installed_state filled.
  win::unique_hkey key;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(path).c_str(), 0, nullptr, 0,
                                     KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // handle.
  EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create a test key";
  return key;
}

// `size` is in bytes, not characters, and need not suit the type: the Run key tests store cut
// numbers and an empty string this way. A failed ASSERT here leaves this helper alone; the calling
// test goes on.
void set_raw(HKEY key, std::wstring_view name, DWORD type, const void* data, size_t size) {
  ASSERT_EQ(::RegSetValueExW(key, std::wstring(name).c_str(), 0, type,
                             static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
            ERROR_SUCCESS);
}

// A string value stored with its terminating NUL (and, for REG_MULTI_SZ, the list's final NUL).
void set_text(HKEY key, std::wstring_view name, DWORD type, std::wstring_view text) {
  // "first\0second" given as REG_MULTI_SZ is stored as "first\0second\0\0": one NUL ends the last
  // string and one ends the list. Embedded NULs survive because the view carries its length.
  std::wstring stored(text);
  stored += L'\0';
  if (type == REG_MULTI_SZ) stored += L'\0';
  set_raw(key, name, type, stored.data(), stored.size() * sizeof(wchar_t));
}

using ProgressSteps = std::vector<std::pair<double, std::string>>;

// Reduces the recorded events to percent and label, so that a whole run compares with an expected
// list in one step, order and number of events included.
ProgressSteps progress_of(const RecordingShell& shell) {
  ProgressSteps progress;
  for (const Progress& p : shell.events()) progress.emplace_back(p.percent, p.label);
  return progress;
}

// A step that is switched off sends no event at all, so with both options off the progress goes
// from 40 straight to 100.
const ProgressSteps BOTH_OFF = {{5, "Closing Vorlen"},
                                {20, "Removing shortcuts"},
                                {40, "Removing program files"},
                                {100, "Done"}};
const ProgressSteps BOTH_ON = {{5, "Closing Vorlen"},          {20, "Removing shortcuts"},
                               {40, "Removing program files"}, {70, "Removing clips"},
                               {90, "Removing settings"},      {100, "Done"}};

// The quotes and the argument matter: the value is not equal to the program path but contains it,
// so the removal has to search the text for the path.
std::wstring run_key_value_text(const InstallLayout& layout) {
  return L"\"" + join_path(layout.install_dir, MAIN_BINARY_NAME) + L"\" --minimized";
}

// Everything an install leaves, plus Vorlen's own data, settings naming `clips_dir`, clips.
void make_installed_state(const InstallLayout& layout, const std::wstring& clips_dir) {
  // Makes the install folder on the way to its subfolder; the files written next rely on that.
  make_dirs(join_path(layout.install_dir, L"resources"));
  write_file(join_path(layout.install_dir, MAIN_BINARY_NAME), "MZ program");
  write_file(join_path(layout.install_dir, UNINSTALLER_FILE_NAME), "MZ uninstaller");
  write_file(join_path(layout.install_dir, L"resources\\data.bin"), "data");
  make_dirs(layout.start_menu_dir);
  write_file(join_path(layout.start_menu_dir, L"Vorlen.lnk"), "link");
  if (layout.desktop_dir) {
    make_dirs(*layout.desktop_dir);
    write_file(join_path(*layout.desktop_dir, L"Vorlen.lnk"), "link");
  }
  {
    win::unique_hkey entry = create_key(UNINSTALL_KEY_PATH);
    set_text(entry.get(), L"DisplayName", REG_SZ, L"Vorlen");
    // A subkey with a value, so that removing the product key has to take what lies below it too.
    win::unique_hkey product = create_key(std::wstring(PRODUCT_KEY_PATH) + L"\\Window");
    set_text(product.get(), L"Width", REG_SZ, L"800");
    // A key that is not part of the installation; BothOptionsOffKeepsClipsAndSettings checks that
    // it outlives the uninstall.
    win::unique_hkey sibling = create_key(L"Software\\Tessane\\Other");
    win::unique_hkey run = create_key(RUN_KEY_PATH);
    set_text(run.get(), L"Vorlen", REG_SZ, run_key_value_text(layout));
    set_text(run.get(), L"Other", REG_SZ, L"C:\\Other\\other.exe");
  }
  make_dirs(join_path(layout.local_data_dir, L"EBWebView\\Default"));
  write_file(join_path(layout.local_data_dir, L"EBWebView\\Default\\Cookies"), "c");
  make_dirs(layout.settings_dir);
  // The JSON library takes its strings as UTF-8, hence to_utf8. Its dump() also escapes the
  // backslashes of the path, which text put together by hand would have to do itself.
  nlohmann::json settings = {{"fps", 60}, {"outputDir", win::to_utf8(clips_dir)}};
  write_file(join_path(layout.settings_dir, SETTINGS_FILE_NAME), settings.dump());
  make_dirs(clips_dir);
  // Three files that the clips removal takes (a clip, one with its name in capitals, an unfinished
  // temporary file) and one, notes.txt, that it must leave. Because notes.txt stays, the clips
  // folder itself stays as well.
  write_file(join_path(clips_dir, L"vorlen_1.mp4"), "clip 1");
  write_file(join_path(clips_dir, L"VORLEN_2.MP4"), "clip 2");
  write_file(join_path(clips_dir, L".vorlen-tmp-3"), "tmp");
  write_file(join_path(clips_dir, L"notes.txt"), "notes");
}

class UninstallFixture : public ::testing::Test {
 protected:
  // Leaves with_local_app_data at its default, true: without LOCALAPPDATA resolve_layout fails and
  // SetUp could not fill layout_.
  explicit UninstallFixture(bool with_desktop = true)
      : profile_(root_.path(), {.with_desktop = with_desktop}) {}

  // Here rather than in the constructor, because a failed ASSERT in SetUp keeps the test body from
  // running with an empty layout. By now profile_ exists, so the folders resolved are those below
  // root_.
  void SetUp() override {
    Result<InstallLayout> resolved = resolve_layout();
    ASSERT_TRUE(resolved);
    layout_ = *resolved;
  }

  // Deliberately another folder than layout_.default_clips_dir, so that a test can tell whether
  // the run followed the settings or fell back to the default.
  std::wstring clips_dir() const { return root_ / L"My Clips"; }
  // read_file gives nothing for a missing file, and nothing is unequal to any text: this is false
  // both when the clip is gone and when its bytes changed.
  bool default_clips_untouched() const {
    return read_file(join_path(layout_.default_clips_dir, L"vorlen_9.mp4")) == "default clip";
  }
  // Can be called again after an uninstall, as the tests that loop over cases do; it writes the
  // files and registry values anew. The clip in the default folder is a decoy as long as the
  // settings name clips_dir().
  void install() {
    make_installed_state(layout_, clips_dir());
    make_dirs(layout_.default_clips_dir);
    write_file(join_path(layout_.default_clips_dir, L"vorlen_9.mp4"), "default clip");
  }

  // The order of these members counts. profile_ is built from root_.path(), and destruction runs
  // backwards, so the profile and the registry redirect end before the folder is removed.
  TempDir root_;
  RegistrySandbox registry_;
  ScopedTestProfile profile_;
  InstallLayout layout_;
  // Before shell_, which keeps a pointer to it: the state is built first and destroyed last.
  SetupState state_{SetupMode::uninstall, {.uninstall = true}};
  RecordingShell shell_{&state_};
};

TEST_F(UninstallFixture, BothOptionsOffKeepsClipsAndSettings) {
  install();
  // run_uninstall returns its leftovers in the report; kept_by_session appends them to state_ and
  // hands back the result. Without that call the checks of pending_removals() would look at an
  // empty list whatever the run left.
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {}));
  // The message after << is evaluated only when the assertion fails, so error() is not asked of a
  // successful result.
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(progress_of(shell_), BOTH_OFF);

  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(path_exists(join_path(layout_.start_menu_dir, L"Vorlen.lnk")));
  EXPECT_FALSE(path_exists(join_path(*layout_.desktop_dir, L"Vorlen.lnk")));
  // The Start menu folder holds other programs' shortcuts too, so the link goes and the folder
  // stays.
  EXPECT_TRUE(path_exists(layout_.start_menu_dir));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_FALSE(registry_key_exists(PRODUCT_KEY_PATH));
  EXPECT_TRUE(registry_key_exists(L"Software\\Tessane\\Other"));
  EXPECT_EQ(sorted_registry_value_names(RUN_KEY_PATH), std::vector<std::wstring>{L"Other"});
  // The browser data goes even with both options off; only the clips and the settings are the
  // user's choice.
  EXPECT_FALSE(path_exists(layout_.local_data_dir));

  EXPECT_TRUE(path_exists(join_path(layout_.settings_dir, SETTINGS_FILE_NAME)));
  EXPECT_EQ(read_file(join_path(clips_dir(), L"vorlen_1.mp4")), "clip 1");
  EXPECT_TRUE(path_exists(join_path(clips_dir(), L".vorlen-tmp-3")));
  EXPECT_TRUE(default_clips_untouched());
  // Nothing was put off: what the checks above find gone was deleted during the run itself.
  EXPECT_TRUE(state_.pending_removals().empty());
}

TEST_F(UninstallFixture, BothOptionsOnRemoveTheClipsTheSettingsNamed) {
  install();
  Result<> result = kept_by_session(
      shell_, run_uninstall(shell_, {.remove_clips = true, .remove_settings = true}));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(progress_of(shell_), BOTH_ON);

  // The run has to read outputDir before it deletes this folder; afterwards the clips folder could
  // no longer be known.
  EXPECT_FALSE(path_exists(layout_.settings_dir));
  EXPECT_FALSE(path_exists(join_path(clips_dir(), L"vorlen_1.mp4")));
  EXPECT_FALSE(path_exists(join_path(clips_dir(), L"VORLEN_2.MP4")));
  EXPECT_FALSE(path_exists(join_path(clips_dir(), L".vorlen-tmp-3")));
  EXPECT_EQ(read_file(join_path(clips_dir(), L"notes.txt")), "notes");
  // The default folder was not the clips folder of this installation.
  EXPECT_TRUE(default_clips_untouched());
  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(path_exists(layout_.local_data_dir));
  EXPECT_TRUE(state_.pending_removals().empty());
}

TEST_F(UninstallFixture, EachOptionAlone) {
  // `middle` is the one event that the option adds between "Removing program files" and "Done".
  struct Case {
    const char* name;
    UninstallOptions options;
    ProgressSteps middle;
  };
  const auto cases = std::to_array<Case>({
      {"clips only", {.remove_clips = true}, {{70, "Removing clips"}}},
      {"settings only", {.remove_settings = true}, {{90, "Removing settings"}}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install();
    // A new shell for each round, since a RecordingShell goes on collecting and the second round
    // would otherwise see the first one's events as well.
    RecordingShell shell(&state_);
    ASSERT_TRUE(kept_by_session(shell, run_uninstall(shell, c.options)));
    ProgressSteps expected = {
        {5, "Closing Vorlen"}, {20, "Removing shortcuts"}, {40, "Removing program files"}};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.emplace_back(100, "Done");
    EXPECT_EQ(progress_of(shell), expected);
    // The two checks are each other's control: with clips only, the clip must be gone and the
    // settings folder still there; with settings only, the reverse.
    EXPECT_EQ(path_exists(join_path(clips_dir(), L"vorlen_1.mp4")), !c.options.remove_clips);
    EXPECT_EQ(path_exists(layout_.settings_dir), !c.options.remove_settings);
    // Each round leaves something: the first the settings folder and notes.txt, the second the
    // whole clips folder. Both folders are cleared so that the next round starts from what
    // install() writes.
    testing::remove_tree(clips_dir());
    testing::remove_tree(layout_.settings_dir);
  }
}

TEST_F(UninstallFixture, NothingInstalledSucceeds) {
  // Its state() is null, so kept_by_session keeps no list and just passes the result on.
  RecordingShell no_state;  // a shell without a state record
  Result<> result = kept_by_session(
      no_state, run_uninstall(no_state, {.remove_clips = true, .remove_settings = true}));
  ASSERT_TRUE(result) << result.error().text();
  // The steps report even when they find nothing to remove, so the events are the same as for a
  // full uninstall.
  EXPECT_EQ(progress_of(no_state), BOTH_ON);
  EXPECT_FALSE(registry_key_exists(RUN_KEY_PATH)) << "the Run key is only opened, never created";
}

TEST_F(UninstallFixture, HeldSettingsFileIsLeftForTheCleanup) {
  install();
  // The holder is a separate process that does not share deletion, so deleting this file fails
  // with a sharing violation for as long as it runs.
  FileHolder holder(join_path(layout_.settings_dir, SETTINGS_FILE_NAME));
  // Without a holder the file would simply be deleted and the test would check a different case,
  // so it stops here.
  ASSERT_TRUE(holder.holding());
  Result<> result = kept_by_session(
      shell_, run_uninstall(shell_, {.remove_clips = true, .remove_settings = true}));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(progress_of(shell_), BOTH_ON);
  // The folder is handed over, not the single file: the cleanup has to remove both. A held
  // settings file does not fail the run, unlike a held program file in the next test.
  EXPECT_EQ(state_.pending_removals(), std::vector<std::wstring>{layout_.settings_dir});
  // The clips are those the settings named, read before the settings were touched.
  EXPECT_FALSE(path_exists(join_path(clips_dir(), L"vorlen_1.mp4")));
}

TEST_F(UninstallFixture, HeldProgramFileEndsTheRunAfterTheProgramFilesEvent) {
  install();
  // In a subfolder, so the run meets the held file below the top level of the install folder.
  const std::wstring held = join_path(layout_.install_dir, L"resources\\data.bin");
  FileHolder holder(held);
  ASSERT_TRUE(holder.holding());
  Result<> result = kept_by_session(
      shell_, run_uninstall(shell_, {.remove_clips = true, .remove_settings = true}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SetupError::Kind::Io);
  EXPECT_EQ(result.error().code(), std::optional<uint32_t>(ERROR_SHARING_VIOLATION));
  // The text between this start and the end checked below names the program that holds the file,
  // which is not the same on each system; so only both ends are compared.
  EXPECT_TRUE(result.error().text().starts_with(
      "Vorlen could not be removed: " + win::to_utf8(held) + " is in use by "))
      << result.error().text();
  // The shortcuts are back; the removed start-up value is said.
  EXPECT_TRUE(result.error().text().ends_with(
      "then try again. (" + SetupError::io(ERROR_SHARING_VIOLATION).text() +
      ") The shortcuts were put back. Vorlen no longer starts when you sign in."))
      << result.error().text();
  ASSERT_TRUE(result.error().details());
  EXPECT_EQ(result.error().details()->step, "removal");
  EXPECT_EQ(result.error().details()->file, win::to_utf8(held));
  // The same two consequences that the text states in words, as keys and in the same order: the
  // shortcuts are back, the start-up value is gone.
  EXPECT_EQ(result.error().details()->after,
            (std::optional<std::vector<FailureItem>>(
                {{"shortcutsBack", "", ""}, {"noAutostart", "", ""}})));
  // No "Removing clips" or "Removing settings", although both options are on: the failure in the
  // program files step ends the run before them, which is why the clips and settings checked below
  // still exist.
  EXPECT_EQ(progress_of(shell_), (ProgressSteps{{5, "Closing Vorlen"},
                                                {20, "Removing shortcuts"},
                                                {40, "Removing program files"}}));
  // Before the failure the Run value went for good; the shortcuts were put back as they were.
  EXPECT_EQ(read_file(join_path(layout_.start_menu_dir, L"Vorlen.lnk")), "link");
  EXPECT_EQ(read_file(join_path(*layout_.desktop_dir, L"Vorlen.lnk")), "link");
  EXPECT_EQ(sorted_registry_value_names(RUN_KEY_PATH), std::vector<std::wstring>{L"Other"});
  EXPECT_TRUE(path_exists(held));
  EXPECT_EQ(read_file(join_path(layout_.install_dir, UNINSTALLER_FILE_NAME)), "MZ uninstaller");
  EXPECT_TRUE(registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_TRUE(registry_key_exists(PRODUCT_KEY_PATH));
  EXPECT_TRUE(path_exists(join_path(layout_.local_data_dir, L"EBWebView\\Default\\Cookies")));
  EXPECT_TRUE(path_exists(join_path(clips_dir(), L"vorlen_1.mp4")));
  EXPECT_TRUE(path_exists(join_path(layout_.settings_dir, SETTINGS_FILE_NAME)));
  // The failed run must leave nothing to the cleanup, which would otherwise delete parts of an
  // install that is meant to stay usable.
  EXPECT_TRUE(state_.pending_removals().empty());

  // "Try again" once the file is free finishes the uninstall.
  holder.release();
  // A second shell over the same state, as for a second attempt within one session; its events
  // start from an empty record.
  RecordingShell again(&state_);
  ASSERT_TRUE(kept_by_session(
      again, run_uninstall(again, {.remove_clips = true, .remove_settings = true})));
  EXPECT_EQ(progress_of(again), BOTH_ON);
  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(path_exists(join_path(layout_.start_menu_dir, L"Vorlen.lnk")));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_FALSE(path_exists(layout_.settings_dir));
}

// What must stay together after a failed uninstall: the program, the uninstaller, both
// shortcuts and the entry, byte for byte.
struct KeptInstall {
  // Optional, so that a missing file differs from an empty one; the defaulted comparison then
  // covers presence and bytes together.
  std::optional<std::string> program, uninstaller, start_menu_link, desktop_link;
  bool entry = false;
  bool operator==(const KeptInstall&) const = default;
};

// Dereferences desktop_dir, so the layout must have a desktop folder; it cannot serve the tests of
// UninstallWithoutDesktop.
KeptInstall kept_install(const InstallLayout& layout) {
  return {read_file(join_path(layout.install_dir, MAIN_BINARY_NAME)),
          read_file(join_path(layout.install_dir, UNINSTALLER_FILE_NAME)),
          read_file(join_path(layout.start_menu_dir, L"Vorlen.lnk")),
          read_file(join_path(*layout.desktop_dir, L"Vorlen.lnk")),
          registry_key_exists(UNINSTALL_KEY_PATH)};
}

// A file held without delete sharing anywhere in the install folder, its name listed before or
// after vorlen.exe: the failed run leaves Vorlen whole behind its entry and shortcuts, with no
// staging folder, and "Try again" finishes once the file is free.
TEST_F(UninstallFixture, AHeldFileAnywhereLeavesVorlenWhole) {
  // With vorlen.exe as the mark, "aaa-notes.txt" and "resources" sort before it, "vorlen.log",
  // "vorlen.old.exe" and "zz" after it. A held file late in the order is the harder case: files
  // before it may already have been moved when the run meets it, and have to come back.
  const auto held_files = std::to_array<const wchar_t*>(
      {L"aaa-notes.txt", L"vorlen.log", L"zz-notes.txt", L"vorlen.old.exe", L"resources\\data.bin",
       L"zz\\deeper\\inner.txt", UNINSTALLER_FILE_NAME.data(), MAIN_BINARY_NAME.data()});
  for (const wchar_t* name : held_files) {
    SCOPED_TRACE(win::to_utf8(name));
    // The retry at the end of each round removes the installation, so the next name needs a new
    // one.
    install();
    const std::wstring held = join_path(layout_.install_dir, name);
    make_dirs(*parent_path(held));
    // data.bin, the uninstaller and the program are already there from install(), and their bytes
    // are part of what is compared; only the other names get a file here.
    if (!path_exists(held)) write_file(held, "held");
    // Taken before the holder starts, like `before`, so that both describe the untouched install.
    const std::optional<std::string> held_before = read_file(held);
    const KeptInstall before = kept_install(layout_);
    // Two missing files would compare equal, so the comparison after the run means something only
    // if the parts were there at the start.
    ASSERT_TRUE(before.program && before.uninstaller && before.start_menu_link && before.entry);
    FileHolder holder(held);
    ASSERT_TRUE(holder.holding());
    RecordingShell shell(&state_);
    Result<> result = kept_by_session(shell, run_uninstall(shell, {}));
    ASSERT_FALSE(result);
    // The message names the file by its place in the install folder, also when the run has a
    // staging folder at that moment.
    EXPECT_TRUE(result.error().text().starts_with(
        "Vorlen could not be removed: " + win::to_utf8(held) + " is in use by "))
        << result.error().text();
    EXPECT_TRUE(result.error().text().ends_with(
        ") The shortcuts were put back. Vorlen no longer starts when you sign in."))
        << result.error().text();
    EXPECT_EQ(progress_of(shell), (ProgressSteps{{5, "Closing Vorlen"},
                                                 {20, "Removing shortcuts"},
                                                 {40, "Removing program files"}}));
    // Compared while the file is still held, that is, in the state the user is left with, before
    // the retry changes it. The holder denies deletion, not reading, so even the held program can
    // be read.
    EXPECT_EQ(kept_install(layout_), before);
    EXPECT_EQ(read_file(held), held_before);
    // The top level is enough: a staging folder lies directly in the install folder, as the
    // "vorlen-removed-" paths in the test of the waiting uninstaller show.
    auto entries = win::list_entries(layout_.install_dir);
    ASSERT_TRUE(entries);
    for (const win::FolderEntry& entry : *entries) {
      EXPECT_FALSE(entry.name.starts_with(L"vorlen-removed-")) << "a staging folder is left";
    }
    EXPECT_TRUE(state_.pending_removals().empty());

    // Returns after the holder has ended, so the retry cannot still meet the old hold.
    holder.release();
    RecordingShell again(&state_);
    ASSERT_TRUE(kept_by_session(again, run_uninstall(again, {})));
    EXPECT_EQ(progress_of(again), BOTH_OFF);
    EXPECT_FALSE(path_exists(layout_.install_dir));
    EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));
  }
}

// A file that another program holds only briefly (a scanner, an indexer) is waited for: the
// uninstall goes through once it is let go, with nothing left for the cleanup.
TEST_F(UninstallFixture, AFileHeldBrieflyByAnotherProgramIsWaitedFor) {
  install();
  const std::wstring held = join_path(layout_.install_dir, L"resources\\scanned.bin");
  make_dirs(*parent_path(held));
  write_file(held, "scanned");
  // Lets go by itself after 60 milliseconds, with no release() here: the run has to get past the
  // hold by trying again.
  FileHolder holder(held, 60);
  // holding() looks at the process handle, not at the file: it says that the holder was started
  // and stays true after the 60 milliseconds are over.
  ASSERT_TRUE(holder.holding());
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {}));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_TRUE(state_.pending_removals().empty());
}

// The files left under `folder`, with their paths below it, folders entered.
std::vector<std::wstring> files_below(const std::wstring& folder, const std::wstring& prefix = {}) {
  // A folder that cannot be listed gives an empty result, the same as one without files.
  std::vector<std::wstring> found;
  auto entries = win::list_entries(folder);
  if (!entries) return found;
  for (const win::FolderEntry& entry : *entries) {
    // Grows with each level: for `resources` the inner call gets the prefix "resources" and
    // returns "resources\data.bin", a path that can be joined to the first folder again.
    const std::wstring below = prefix.empty() ? entry.name : join_path(prefix, entry.name);
    if (entry.is_folder()) {
      std::vector<std::wstring> inner = files_below(join_path(folder, entry.name), below);
      found.insert(found.end(), inner.begin(), inner.end());
    } else {
      found.push_back(below);
    }
  }
  return found;
}

// The quiet uninstall's copy: the waiting uninstaller's image goes to the cleanup untried, while
// a file that another program holds briefly still gets its waits; when the run says "Done",
// nothing but that image is left of the install folder's files (the program's bytes are gone).
TEST_F(UninstallFixture, TheWaitingUninstallerIsLeftUntriedAndAFileHeldBrieflyIsWaitedFor) {
  install();
  const std::wstring held = join_path(layout_.install_dir, L"resources\\scanned.bin");
  make_dirs(*parent_path(held));
  write_file(held, "scanned");
  const std::wstring waiting = join_path(layout_.install_dir, UNINSTALLER_FILE_NAME);
  FileHolder holder(held, 60);
  ASSERT_TRUE(holder.holding());
  // Nothing holds the uninstaller in this test, so an attempt to delete it would succeed. That it
  // is still there afterwards shows that the run made no attempt.
  Result<> result =
      kept_by_session(shell_, run_uninstall(shell_, {.waiting_uninstaller = waiting}));
  ASSERT_TRUE(result) << result.error().text();
  // The remaining image does not count as a failure: the run reports the full list up to "Done".
  EXPECT_EQ(progress_of(shell_), BOTH_OFF);
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));

  const std::vector<std::wstring> left = files_below(layout_.install_dir);
  // Used for the failure message alone, to name the files when there are more or fewer than one.
  std::string listed;
  for (const std::wstring& file : left) listed += win::to_utf8(file) + "; ";
  // ASSERT, because left[0] is read next and an empty list has no such element.
  ASSERT_EQ(left.size(), 1u) << listed;
  const std::wstring staged = join_path(layout_.install_dir, left[0]);
  // The image was moved, not left in place: its path is now a staging folder, then the
  // uninstaller's own name.
  EXPECT_TRUE(left[0].starts_with(L"vorlen-removed-")) << win::to_utf8(left[0]);
  EXPECT_EQ(file_name(staged), UNINSTALLER_FILE_NAME);
  const std::vector<std::wstring> pending = state_.pending_removals();
  // Searched for instead of comparing the whole list, because the list may also hold the folders
  // around the image.
  EXPECT_NE(std::ranges::find(pending, staged), pending.end());
  // A path with scanned.bin in it would mean that the run gave the briefly held file to the
  // cleanup instead of waiting for it.
  for (const std::wstring& path : pending) {
    EXPECT_EQ(path.find(L"scanned.bin"), std::wstring::npos) << win::to_utf8(path);
  }
}

// A shortcut that cannot be deleted fails nothing, but it is not forgotten: the log names it,
// and the cleanup after the setup deletes it once it is free.
TEST_F(UninstallFixture, AHeldShortcutGoesWithTheCleanup) {
  install();
  const std::wstring link = join_path(*layout_.desktop_dir, L"Vorlen.lnk");
  const std::wstring log = root_ / L"uninstall.log";
  // Opened before the run, so that the line about the held shortcut lands in a file this test can
  // read.
  ASSERT_EQ(win::open_run_log(log), static_cast<DWORD>(ERROR_SUCCESS));
  FileHolder holder(link);
  ASSERT_TRUE(holder.holding());
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {}));
  // The same kind of hold that fails the run on a program file is tolerated on a shortcut.
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(progress_of(shell_), BOTH_OFF);
  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(path_exists(join_path(layout_.start_menu_dir, L"Vorlen.lnk")));
  // Deleted only while Vorlen is not installed again: a later install's shortcut stays.
  EXPECT_EQ(state_.pending_removals(),
            std::vector<std::wstring>{
                unless_installed(link, join_path(layout_.install_dir, MAIN_BINARY_NAME))});
  EXPECT_NE(read_file(log).value_or("").find("The shortcut " + win::to_utf8(link) +
                                             " is in use; it is deleted after the setup ends."),
            std::string::npos)
      << read_file(log).value_or("");
  ASSERT_EQ(win::open_run_log(root_ / L"other.log"), static_cast<DWORD>(ERROR_SUCCESS));

  // The cleanup's own command, run to its end once the hold is over, beside a shortcut of a
  // later install (its program is there again), which stays.
  holder.release();
  // The counterpart to the held link. Its program exists, so its condition keeps it; vorlen.exe is
  // gone after the uninstall, so the held link's condition lets it be deleted.
  const std::wstring later_link = root_ / L"Later.lnk";
  const std::wstring later_program = root_ / L"later.exe";
  write_file(later_link, "link");
  write_file(later_program, "MZ");
  // A copy: the entry added below goes into this command but not into state_.
  std::vector<std::wstring> list = state_.pending_removals();
  list.push_back(unless_installed(later_link, later_program));
  const std::wstring cmd = join_path(win::system_dir(), L"cmd.exe");
  // The program is given by its full path, and "cmd" at the start of the command line only fills
  // the place of the program name, which cmd.exe does not take as a command.
  auto cleanup = win::start_process({.program = cmd,
                                     .command_line = L"cmd " + build_cleanup_command(list),
                                     .flags = CREATE_NO_WINDOW});
  ASSERT_TRUE(cleanup);
  // The links may be checked only after cmd.exe has ended; the minute is an upper limit, not a
  // delay.
  ASSERT_EQ(::WaitForSingleObject(cleanup->process.get(), 60000), WAIT_OBJECT_0);
  EXPECT_FALSE(path_exists(link));
  EXPECT_TRUE(path_exists(later_link));
}

// The program held open: uninstall.exe goes last, so it is still there behind the entry, and the
// shortcuts are back. Without a desktop shortcut or Run value, nothing went for good.
TEST_F(UninstallFixture, AFailedRunLeavesAWorkingUninstallerBehindItsEntry) {
  // The two lines below then take away the desktop shortcut and the whole Run key, so that the run
  // has neither to remove.
  install();
  ::DeleteFileW(join_path(*layout_.desktop_dir, L"Vorlen.lnk").c_str());
  ::RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(RUN_KEY_PATH).c_str());
  const std::wstring uninstaller = join_path(layout_.install_dir, UNINSTALLER_FILE_NAME);
  FileHolder holder(join_path(layout_.install_dir, MAIN_BINARY_NAME));
  ASSERT_TRUE(holder.holding());
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {}));
  ASSERT_FALSE(result);
  // The text ends with the shortcuts: the sentence about starting at sign-in is missing because
  // there was no start-up value to lose.
  EXPECT_TRUE(result.error().text().ends_with(SetupError::io(ERROR_SHARING_VIOLATION).text() +
                                              ") The shortcuts were put back."))
      << result.error().text();
  EXPECT_TRUE(registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_EQ(read_file(uninstaller), "MZ uninstaller")
      << "the entry points at a deleted uninstaller";
  EXPECT_EQ(read_file(join_path(layout_.start_menu_dir, L"Vorlen.lnk")), "link");
  // Putting back means restoring what the run itself removed, not creating a full set of
  // shortcuts.
  EXPECT_FALSE(path_exists(join_path(*layout_.desktop_dir, L"Vorlen.lnk")))
      << "a desktop shortcut that was not there";
  // No half-made copy beside the uninstaller either: it was still in place, so none was needed.
  EXPECT_FALSE(path_exists(uninstaller + L".new"));

  holder.release();
  RecordingShell again(&state_);
  ASSERT_TRUE(kept_by_session(again, run_uninstall(again, {})));
  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));
}

// An install damaged before the run (its uninstaller gone): a failed run puts the running copy
// of the uninstaller in its place, so the entry still starts one.
TEST_F(UninstallFixture, AMissingUninstallerIsReplacedByTheRunningCopyOnFailure) {
  install();
  const std::wstring uninstaller = join_path(layout_.install_dir, UNINSTALLER_FILE_NAME);
  // Must succeed, or the file found after the run would be the old one and not the replacement.
  ASSERT_TRUE(::DeleteFileW(uninstaller.c_str()));
  // Holding the program makes the run fail, and only a failed run has a reason to put an
  // uninstaller back.
  FileHolder holder(join_path(layout_.install_dir, MAIN_BINARY_NAME));
  ASSERT_TRUE(holder.holding());
  ASSERT_FALSE(kept_by_session(shell_, run_uninstall(shell_, {})));
  std::optional<std::string> kept = read_file(uninstaller);
  ASSERT_TRUE(kept);
  // The running program is this test program, so its own image is what must have been copied.
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole executables.
  EXPECT_TRUE(read_file(*win::try_module_path()) == *kept) << "not a whole copy of the program";
  // For a missing file GetFileAttributesW returns a value with all bits set, the read-only bit
  // among them, so this fails then as well.
  EXPECT_FALSE(::GetFileAttributesW(uninstaller.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// A relative clips folder would be taken relative to the uninstaller's working folder (the
// temporary folder for a relocated one): the default clips folder is used instead.
TEST_F(UninstallFixture, RelativeClipsFolderRemovesNothingFromTheWorkingFolder) {
  install();
  // Replaces the settings from install(), so clips_dir() is no longer named anywhere; "." is the
  // plainest relative path.
  write_file(join_path(layout_.settings_dir, SETTINGS_FILE_NAME), "{\"outputDir\":\".\"}");
  TempDir working;
  // Named like a clip and put where "." would lead from the new working folder: it would be the
  // first to go if the path were taken as it stands.
  write_file(working / L"vorlen_5.mp4", "someone else's");
  // The call returns the length without the final NUL, and the second resize cuts the buffer to
  // it.
  std::wstring before(MAX_PATH * 4, L'\0');
  before.resize(::GetCurrentDirectoryW(static_cast<DWORD>(before.size()), before.data()));
  ASSERT_TRUE(::SetCurrentDirectoryW(working.path().c_str()));
  // The working folder belongs to the whole process, so it is set back before the result is
  // asserted: an early return in between would leave the later tests in a folder that `working`
  // cannot remove while it is in use.
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {.remove_clips = true}));
  ::SetCurrentDirectoryW(before.c_str());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(working / L"vorlen_5.mp4"), "someone else's");
  // The fallback was really used: here, unlike in the other tests, the clip in the default folder
  // has to be gone.
  EXPECT_FALSE(path_exists(join_path(layout_.default_clips_dir, L"vorlen_9.mp4")));
}

TEST_F(UninstallFixture, InstallFolderThatIsAFileEndsTheRun) {
  // Makes the parent only, so that the install folder's own path is free for a file.
  make_dirs(*parent_path(layout_.install_dir));
  write_file(layout_.install_dir, "not a folder");
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ERROR_DIRECTORY);
  // The events at 5, 20 and 40: the run gets as far as the program files step and ends there.
  EXPECT_EQ(progress_of(shell_).size(), 3u);
}

TEST_F(UninstallFixture, AfterARealInstallWithVorlenRunning) {
  RecordingShell installer;
  // The real pipeline instead of make_installed_state, so this test also notices when install and
  // uninstall no longer agree on what an installation consists of.
  Result<> installed =
      kept_by_session(installer, run_install(installer, {.desktop_shortcut = true}));
  ASSERT_TRUE(installed) << installed.error().text();
  ASSERT_TRUE(registry_key_exists(UNINSTALL_KEY_PATH));
  ASSERT_TRUE(path_exists(join_path(*layout_.desktop_dir, L"Vorlen.lnk")));
  // A stand-in Vorlen that never ends by itself runs from the install folder.
  std::wstring program = join_path(layout_.install_dir, MAIN_BINARY_NAME);
  // FALSE lets the copy replace the installed vorlen.exe, so the running process has the name and
  // path that the uninstall looks for.
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program.c_str(), FALSE));
  win::unique_handle running = testing::start_process(program, L"-1");
  ASSERT_TRUE(running.valid());

  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {}));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(progress_of(shell_), BOTH_OFF);
  // The handle stays valid after the process has ended and is signalled then, so it shows the end
  // even though the program file is gone.
  EXPECT_EQ(::WaitForSingleObject(running.get(), 5000), WAIT_OBJECT_0) << "Vorlen still runs";
  EXPECT_FALSE(path_exists(layout_.install_dir));
  EXPECT_FALSE(path_exists(join_path(layout_.start_menu_dir, L"Vorlen.lnk")));
  EXPECT_FALSE(path_exists(join_path(*layout_.desktop_dir, L"Vorlen.lnk")));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_TRUE(state_.pending_removals().empty());
}

// Unattended with no forcing: a Vorlen that stays running after the 3-second grace period fails
// the uninstall before anything is removed.
TEST_F(UninstallFixture, NoForceCloseWithVorlenRunningRemovesNothing) {
  RecordingShell installer;
  Result<> installed =
      kept_by_session(installer, run_install(installer, {.desktop_shortcut = true}));
  ASSERT_TRUE(installed) << installed.error().text();
  std::wstring program = join_path(layout_.install_dir, MAIN_BINARY_NAME);
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program.c_str(), FALSE));
  win::unique_handle running = testing::start_process(program, L"-1");
  ASSERT_TRUE(running.valid());

  auto start = ::GetTickCount64();
  Result<> result = kept_by_session(shell_, run_uninstall(shell_, {.force_close = false}));
  // A lower limit only: an uninstall that gave up before the three seconds were over would fail
  // here, a slow one would not.
  EXPECT_GE(::GetTickCount64() - start, 3000u);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SetupError::Kind::VorlenRunning);
  // The run ends within its first step, before the event that precedes the removal of the
  // shortcuts.
  EXPECT_EQ(progress_of(shell_), (ProgressSteps{{5, "Closing Vorlen"}}));
  // With a timeout of 0 the call returns at once and merely asks; a process that still runs gives
  // WAIT_TIMEOUT. The two calls at the end of the test then stop it, so that its file can be
  // removed with the folder.
  EXPECT_NE(::WaitForSingleObject(running.get(), 0), WAIT_OBJECT_0) << "Vorlen was forced";
  EXPECT_TRUE(path_exists(program));
  EXPECT_TRUE(path_exists(join_path(layout_.start_menu_dir, L"Vorlen.lnk")));
  EXPECT_TRUE(path_exists(join_path(*layout_.desktop_dir, L"Vorlen.lnk")));
  EXPECT_TRUE(registry_key_exists(UNINSTALL_KEY_PATH));
  ::TerminateProcess(running.get(), 0);
  ::WaitForSingleObject(running.get(), 5000);
}

class UninstallWithoutDesktop : public UninstallFixture {
 protected:
  // The base builds the profile without a desktop folder; the rest of the fixture stays the same,
  // and install() writes no desktop link when the layout has no such folder.
  UninstallWithoutDesktop() : UninstallFixture(false) {}
};

TEST_F(UninstallWithoutDesktop, OnlyTheStartMenuShortcutIsDeleted) {
  install();
  // Put where a desktop would usually be. The run must go by the layout and not guess the folder
  // from its name, so this link stays.
  std::wstring desktop_link = root_ / L"Desktop\\Vorlen.lnk";
  make_dirs(root_ / L"Desktop");
  write_file(desktop_link, "link");
  ASSERT_TRUE(kept_by_session(shell_, run_uninstall(shell_, {})));
  EXPECT_FALSE(path_exists(join_path(layout_.start_menu_dir, L"Vorlen.lnk")));
  EXPECT_TRUE(path_exists(desktop_link));
}

// A plain TEST, because UninstallFixture asserts in SetUp that the layout resolves, which is just
// what fails here.
TEST(UninstallLayout, MissingLocalAppDataEndsTheRunBeforeAnyEvent) {
  TempDir root;
  ScopedTestProfile profile(root.path(), {.with_local_app_data = false});
  // The program lies where the install folder would normally be, so a run that guessed the path
  // instead of stopping would delete it.
  make_dirs(root / L"AppData\\Local\\Vorlen");
  write_file(root / L"AppData\\Local\\Vorlen\\vorlen.exe", "MZ");
  RecordingShell shell;
  Result<> result =
      kept_by_session(shell, run_uninstall(shell, {.remove_clips = true, .remove_settings = true}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "LOCALAPPDATA is not set.");
  // Not even "Closing Vorlen" is reported: the layout is resolved before the first step.
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(path_exists(root / L"AppData\\Local\\Vorlen\\vorlen.exe"));
}

TEST(UninstallPaths, SpecialCharactersInEveryFolder) {
  // Letters outside ASCII, an emoji and the characters that cmd and shells treat specially.
  const std::wstring odd = L"J\u00fcrg\u00ebn \U0001F3AE & 100% ^ 'q' x";
  TempDir temp;
  std::wstring root = temp / odd;
  make_dirs(root);
  RegistrySandbox registry;
  ScopedTestProfile profile(root);
  Result<InstallLayout> resolved = resolve_layout();
  ASSERT_TRUE(resolved);
  const InstallLayout& layout = *resolved;
  // The odd characters are in the clips folder's own name too, so they also pass through the JSON
  // of the settings file.
  const std::wstring clips = join_path(root, L"Clips " + odd);
  make_installed_state(layout, clips);

  // Decoys beside every removed folder and in the folders above them.
  const std::vector<std::wstring> decoys = {
      temp / L"decoy.txt",
      join_path(root, L"decoy.txt"),
      join_path(root, L"AppData\\Local\\decoy.txt"),
      join_path(root, L"AppData\\Local\\Vorlen2\\vorlen.exe"),
      join_path(root, L"AppData\\Local\\com.tessane.vorlen.old\\decoy.txt"),
      join_path(root, L"AppData\\Roaming\\decoy.txt"),
      join_path(root, L"AppData\\Roaming\\com.tessane.vorlen2\\settings.json"),
      join_path(root, L"Clips decoy.mp4"),
      join_path(root, L"vorlen_decoy.mp4"),
      join_path(layout.start_menu_dir, L"Other.lnk"),
  };
  // The names are chosen to catch loose matching: "Vorlen2" and "com.tessane.vorlen.old" begin
  // like the removed folders, and vorlen_decoy.mp4 is named like a clip but lies outside the clips
  // folder.
  for (const std::wstring& decoy : decoys) {
    make_dirs(*parent_path(decoy));
    write_file(decoy, "decoy");
  }
  {
    win::unique_hkey run = create_key(RUN_KEY_PATH);
    // This path begins like the install folder but does not contain "\Vorlen\vorlen.exe", so the
    // value has to stay.
    set_text(run.get(), L"Vorlen2", REG_SZ,
             join_path(root, L"AppData\\Local\\Vorlen2\\vorlen.exe"));
  }

  SetupState state(SetupMode::uninstall, {.uninstall = true});
  RecordingShell shell(&state);
  // The local data stays in use during the run, so the cleanup after exit has to remove it.
  auto holder = std::make_unique<FileHolder>(
      join_path(layout.local_data_dir, L"EBWebView\\Default\\Cookies"));
  // The held file makes sure that something is left over; without it the run would delete the
  // folder itself and the cleanup would have nothing to do.
  ASSERT_TRUE(holder->holding());
  Result<> result =
      kept_by_session(shell, run_uninstall(shell, {.remove_clips = true, .remove_settings = true}));
  ASSERT_TRUE(result) << result.error().text();
  // Local data in use does not fail the run, and the events do not show it; the folder only turns
  // up in the pending list below.
  EXPECT_EQ(progress_of(shell), BOTH_ON);

  EXPECT_FALSE(path_exists(layout.install_dir));
  EXPECT_FALSE(path_exists(layout.settings_dir));
  EXPECT_FALSE(path_exists(join_path(layout.start_menu_dir, L"Vorlen.lnk")));
  EXPECT_FALSE(path_exists(join_path(clips, L"vorlen_1.mp4")));
  EXPECT_EQ(read_file(join_path(clips, L"notes.txt")), "notes");
  EXPECT_EQ(sorted_registry_value_names(RUN_KEY_PATH),
            (std::vector<std::wstring>{L"Other", L"Vorlen2"}));
  // ASSERT, because the second half starts a real removal from this list: with any other entry in
  // it, the test ends before something else is deleted.
  ASSERT_EQ(state.pending_removals(), std::vector<std::wstring>{layout.local_data_dir});

  // Ends the holder first, so that the cleanup finds the folder free.
  holder.reset();
  spawn_cleanup(state);
  // The cleanup runs on its own and gives no handle back here, so the test looks every 100
  // milliseconds for at most 20 seconds. A steady clock is used because a change of the system
  // time would shift the limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (path_exists(layout.local_data_dir) && std::chrono::steady_clock::now() < deadline) {
    ::Sleep(100);
  }
  EXPECT_FALSE(path_exists(layout.local_data_dir));
  // Checked last, so that both the run and the cleanup command have had their chance to take a
  // decoy along.
  for (const std::wstring& decoy : decoys) {
    SCOPED_TRACE(win::to_utf8(decoy));
    EXPECT_EQ(read_file(decoy), "decoy");
  }
}

// --- the Run key ----------------------------------------------------------------------------

TEST(AutostartEntries, OnlyValuesHoldingTheProgramPathGo) {
  RegistrySandbox registry;
  const std::wstring install_dir = L"C:\\Users\\J\u00c4rg\\AppData\\Local\\Vorlen";
  const std::wstring program = install_dir + L"\\vorlen.exe";
  // `name` is the value's name in the Run key, `text` its data; the rows with removed = false are
  // added to the expected names at the end.
  struct Case {
    std::wstring_view name;
    DWORD type;
    std::wstring text;
    bool removed;
  };
  // What decides is whether the stored text contains the full program path, wherever it stands in
  // it. Nothing is expanded or resolved: %LOCALAPPDATA% and the short name may lead to the same
  // file and still stay. "Vorlen2\vorlen.exe" stays too, because the "2" breaks the match.
  const auto cases = std::to_array<Case>({
      {L"Quoted", REG_SZ, L"\"" + program + L"\"", true},
      {L"Unquoted", REG_SZ, program, true},
      {L"Other case", REG_SZ, L"c:\\USERS\\j\u00c4RG\\appdata\\LOCAL\\vorlen\\VORLEN.EXE", true},
      {L"With arguments", REG_SZ, L"\"" + program + L"\" --minimized --tray", true},
      {L"Other program naming it", REG_SZ, L"C:\\Tools\\launcher.exe --after=\"" + program + L"\"",
       true},
      {L"Expandable, full path", REG_EXPAND_SZ, program + L" %TEMP%", true},
      {L"", REG_SZ, program, true},  // the key's default value
      // Only A to Z fold: the same folder with a non-ASCII letter in other case is another path.
      {L"Non-ASCII other case", REG_SZ, L"C:\\Users\\J\u00e4rg\\AppData\\Local\\Vorlen\\vorlen.exe",
       false},
      {L"Through LOCALAPPDATA", REG_EXPAND_SZ, L"%LOCALAPPDATA%\\Vorlen\\vorlen.exe", false},
      {L"Short path", REG_SZ, L"C:\\Users\\JRG~1\\AppData\\Local\\Vorlen\\vorlen.exe", false},
      {L"Other folder", REG_SZ, install_dir + L"2\\vorlen.exe", false},
      {L"Folder only", REG_SZ, install_dir, false},
      {L"Other program", REG_SZ, L"C:\\Program Files\\Other\\other.exe", false},
  });
  {
    // The block closes the key handles before the removal runs.
    win::unique_hkey run = create_key(RUN_KEY_PATH);
    for (const Case& c : cases) set_text(run.get(), c.name, c.type, c.text);
    // The second string of a list holds the path.
    set_text(run.get(), L"Multi", REG_MULTI_SZ, std::wstring(L"first") + L'\0' + program);
    // Split over two strings of a list, the path is not one text.
    set_text(run.get(), L"Multi split", REG_MULTI_SZ, install_dir + L'\0' + L"vorlen.exe");
    // Odd byte length: a stray last byte after the text.
    std::wstring odd = program + L'\0';
    // The path has 45 characters, 92 bytes with its NUL; 91 are stored, so the last byte is half a
    // character. The path before it is whole, and the value has to go.
    set_raw(run.get(), L"Odd length", REG_SZ, odd.data(), odd.size() * sizeof(wchar_t) - 1);
    // Other types never match, whatever their bytes.
    set_raw(run.get(), L"Binary", REG_BINARY, program.data(), program.size() * sizeof(wchar_t));
    DWORD number = 1;
    set_raw(run.get(), L"Dword", REG_DWORD, &number, sizeof number);
    // Three bytes of a four-byte number, and below five of an eight-byte one: the size in the
    // registry need not fit the type, and such values must be passed over, not read as full
    // numbers.
    set_raw(run.get(), L"Dword short", REG_DWORD, &number, 3);
    uint64_t wide_number = 7;
    set_raw(run.get(), L"Qword odd", REG_QWORD, &wide_number, 5);
    // No data at all, not even a terminating NUL, so there is no text to search and the value
    // stays.
    set_raw(run.get(), L"Empty", REG_SZ, nullptr, 0);
    // Keys other than Run stay as they are.
    win::unique_hkey run_once =
        create_key(L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
    set_text(run_once.get(), L"Vorlen", REG_SZ, program);
  }

  remove_autostart_entries(install_dir);

  // The survivors among the values set outside the table. "Multi" and "Odd length" are missing
  // because they hold the whole path and have to go.
  std::vector<std::wstring> expected = {L"Binary", L"Dword",       L"Dword short",
                                        L"Empty",  L"Multi split", L"Qword odd"};
  for (const Case& c : cases) {
    if (!c.removed) expected.emplace_back(c.name);
  }
  // The names read from the registry come sorted, so the expected ones are brought into the same
  // order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_registry_value_names(RUN_KEY_PATH), expected);
  // This value holds the full program path and would go if it stood in Run; here it proves that no
  // other key is searched.
  EXPECT_EQ(sorted_registry_value_names(L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
            std::vector<std::wstring>{L"Vorlen"});
}

TEST(AutostartEntries, ManyValuesAreAllLookedAt) {
  // Deleting while enumerating would skip every second value; the names are collected first.
  RegistrySandbox registry;
  const std::wstring install_dir = L"C:\\U\\Local\\Vorlen";
  {
    win::unique_hkey run = create_key(RUN_KEY_PATH);
    // i % 5 == 4 holds for 4, 9, 14 and so on up to 39: 8 of the 40 values name another program
    // and stay, the other 32 go in runs of four neighbours.
    for (int i = 0; i < 40; ++i) {
      set_text(run.get(), L"v" + std::to_wstring(i), REG_SZ,
               i % 5 == 4 ? L"C:\\Other\\x.exe" : install_dir + L"\\vorlen.exe");
    }
  }
  remove_autostart_entries(install_dir);
  // Sorted as text, not by number, so v14 comes before v4.
  EXPECT_EQ(
      sorted_registry_value_names(RUN_KEY_PATH),
      (std::vector<std::wstring>{L"v14", L"v19", L"v24", L"v29", L"v34", L"v39", L"v4", L"v9"}));
}

TEST(AutostartEntries, MissingRunKeyIsNotCreated) {
  // A new sandbox has no Run key, so the removal has to accept that opening it fails.
  RegistrySandbox registry;
  remove_autostart_entries(L"C:\\U\\Local\\Vorlen");
  EXPECT_FALSE(registry_key_exists(RUN_KEY_PATH));
}

}  // namespace
}  // namespace setup
