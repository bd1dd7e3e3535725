// The install layout: its derivation, the join rule and the order of failures.
#include "install/layout.h"

#include <array>
#include <map>

#include "core/paths.h"
#include "support/test_support.h"
#include "win/system.h"

namespace setup {
namespace {

// Known folders and environment given as a table; a missing entry is unavailable.
struct FakeSources {
  // Derives the install layout from two kinds of source, known folders and the LOCALAPPDATA
  // variable, and checks both the paths and which failure is reported first. FakeSources holds one
  // complete user as its default, and a test changes or erases entries before it resolves. Further
  // tests use the system's own sources, and one installs the fake as the process-wide replacement.
  // The path helpers that the derivation joins and splits with are tested at the end.
  std::map<KnownFolder, std::wstring> folders{
      {KnownFolder::RoamingAppData, L"C:\\Users\\u1\\AppData\\Roaming"},
      {KnownFolder::LocalAppData, L"C:\\Users\\u1\\AppData\\Local"},
      {KnownFolder::Videos, L"C:\\Users\\u1\\Videos"},
      {KnownFolder::Profile, L"C:\\Users\\u1"},
      {KnownFolder::Desktop, L"C:\\Users\\u1\\Desktop"},
  };
  std::optional<std::wstring> local_app_data = L"C:\\Users\\u1\\AppData\\Local";

  LayoutSources sources() const {
    // Both callbacks hold this and read the tables when called. Later edits to the fake are
    // therefore seen, and the returned sources must not outlive it.
    return {[this](KnownFolder f) -> std::optional<std::wstring> {
              auto it = folders.find(f);
              if (it == folders.end()) return std::nullopt;
              return it->second;
            },
            [this](std::wstring_view name) -> std::optional<std::wstring> {
              // Other names count as unset, so a layout that came to depend on a further variable
              // would not find it here.
              if (name == L"LOCALAPPDATA") return local_app_data;
              return std::nullopt;
            }};
  }
};

TEST(InstallLayout, DerivesEveryPath) {
  FakeSources fake;
  Result<InstallLayout> layout = resolve_layout(fake.sources());
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  EXPECT_EQ(layout->install_dir, L"C:\\Users\\u1\\AppData\\Local\\Vorlen");
  EXPECT_EQ(layout->start_menu_dir,
            L"C:\\Users\\u1\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  EXPECT_EQ(layout->settings_dir, L"C:\\Users\\u1\\AppData\\Roaming\\com.tessane.vorlen");
  EXPECT_EQ(layout->local_data_dir, L"C:\\Users\\u1\\AppData\\Local\\com.tessane.vorlen");
  EXPECT_EQ(layout->default_clips_dir, L"C:\\Users\\u1\\Videos\\Vorlen");
  EXPECT_EQ(layout->desktop_dir, L"C:\\Users\\u1\\Desktop");
}

TEST(InstallLayout, InstallFolderComesFromTheVariableNotTheKnownFolder) {
  FakeSources fake;
  // Differs from the LocalAppData known folder on purpose, so the result shows which source each
  // path came from: install_dir follows the variable to D:, while local_data_dir stays on C:.
  fake.local_app_data = L"D:\\Elsewhere\\";
  Result<InstallLayout> layout = resolve_layout(fake.sources());
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->install_dir, L"D:\\Elsewhere\\Vorlen");  // no doubled separator
  EXPECT_EQ(layout->local_data_dir, L"C:\\Users\\u1\\AppData\\Local\\com.tessane.vorlen");
}

// An empty or relative value would install under the current drive or folder, and the
// uninstall would delete there: both fail before anything is written or removed.
TEST(InstallLayout, LocalAppDataMustBeAnAbsolutePath) {
  struct Case {
    const wchar_t* value;
    const wchar_t* install_dir;  // null: fails
    const char* error;
  };
  const auto cases = std::to_array<Case>({
      {L"", nullptr, "LOCALAPPDATA is not set."},
      {L"AppData\\Local", nullptr, "LOCALAPPDATA is not an absolute path."},
      {L".", nullptr, "LOCALAPPDATA is not an absolute path."},
      {L"\\Users\\u1\\AppData\\Local", nullptr, "LOCALAPPDATA is not an absolute path."},
      {L"C:Users\\u1", nullptr, "LOCALAPPDATA is not an absolute path."},
      {L"C:", nullptr, "LOCALAPPDATA is not an absolute path."},
      {L"\\\\", nullptr, "LOCALAPPDATA is not an absolute path."},
      {L"C:\\Users\\u1\\AppData\\Local", L"C:\\Users\\u1\\AppData\\Local\\Vorlen", ""},
      {L"d:/Data", L"d:/Data\\Vorlen", ""},
      {L"C:\\", L"C:\\Vorlen", ""},
      {L"\\\\server\\home\\u1", L"\\\\server\\home\\u1\\Vorlen", ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.value)));
    FakeSources fake;
    fake.local_app_data = c.value;
    Result<InstallLayout> layout = resolve_layout(fake.sources());
    if (c.install_dir == nullptr) {
      ASSERT_FALSE(layout.has_value());
      // Faults in the variable are Message errors with their own text, unlike a missing known
      // folder, which is a Shell error.
      EXPECT_EQ(layout.error().kind(), SetupError::Kind::Message);
      EXPECT_EQ(layout.error().text(), c.error);
      // locate_install_dir applies the same check but gives only nullopt, so the reason is
      // available from resolve_layout alone.
      EXPECT_EQ(locate_install_dir(fake.sources()), std::nullopt);
    } else {
      ASSERT_TRUE(layout.has_value()) << layout.error().text();
      EXPECT_EQ(layout->install_dir, c.install_dir);
      EXPECT_EQ(locate_install_dir(fake.sources()), c.install_dir);
    }
  }
}

TEST(InstallLayout, TheVariableIsCheckedAfterTheAppDataFoldersAndBeforeVideos) {
  FakeSources fake;
  fake.local_app_data = L"relative";
  // With Videos and Profile both gone the clips folder cannot be derived either, so two failures
  // compete and the text shows which check came first.
  fake.folders.erase(KnownFolder::Videos);
  fake.folders.erase(KnownFolder::Profile);
  Result<InstallLayout> layout = resolve_layout(fake.sources());
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().text(), "LOCALAPPDATA is not an absolute path.");
  // Adds a failure that comes before the variable, which is still relative; the error must now
  // change to the known folder's text.
  fake.folders.erase(KnownFolder::LocalAppData);
  layout = resolve_layout(fake.sources());
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().text(), "unknown path");
}

TEST(InstallLayout, FallbacksForVideosAndDesktop) {
  FakeSources fake;
  fake.folders.erase(KnownFolder::Videos);
  fake.folders.erase(KnownFolder::Desktop);
  Result<InstallLayout> layout = resolve_layout(fake.sources());
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->default_clips_dir, L"C:\\Users\\u1\\Vorlen");
  EXPECT_FALSE(layout->desktop_dir.has_value());
}

TEST(InstallLayout, ReportsTheEarliestMissingSource) {
  struct Case {
    const char* name;
    std::vector<KnownFolder> missing;
    bool unset_local_app_data;
    const char* error;
  };
  // Missing known folders share one text, so these rows prove only where the variable's check
  // stands: after both app data folders and before Videos. They cannot tell a missing roaming
  // folder from a missing local one.
  const auto cases = std::to_array<Case>({
      {"roaming", {KnownFolder::RoamingAppData}, false, "unknown path"},
      {"local", {KnownFolder::LocalAppData}, false, "unknown path"},
      {"both app data, variable unset",
       {KnownFolder::RoamingAppData, KnownFolder::LocalAppData},
       true,
       "unknown path"},
      {"variable unset", {}, true, "LOCALAPPDATA is not set."},
      {"variable unset and no videos",
       {KnownFolder::Videos, KnownFolder::Profile},
       true,
       "LOCALAPPDATA is not set."},
      {"videos and profile", {KnownFolder::Videos, KnownFolder::Profile}, false, "unknown path"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSources fake;
    for (KnownFolder f : c.missing) fake.folders.erase(f);
    if (c.unset_local_app_data) fake.local_app_data.reset();
    Result<InstallLayout> layout = resolve_layout(fake.sources());
    ASSERT_FALSE(layout.has_value());
    EXPECT_EQ(layout.error().text(), c.error);
  }
}

TEST(InstallLayout, UnknownPathIsAShellError) {
  FakeSources fake;
  fake.folders.clear();
  Result<InstallLayout> layout = resolve_layout(fake.sources());
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().kind(), SetupError::Kind::Shell);
}

TEST(InstallLayout, SystemSourcesUnderThisUser) {
  Result<InstallLayout> layout = resolve_layout();
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  // Read separately from the layout, so the expected path follows whatever this machine has set.
  std::optional<std::wstring> local_app_data = win::try_environment_variable(L"LOCALAPPDATA");
  ASSERT_TRUE(local_app_data.has_value());
  EXPECT_EQ(layout->install_dir, join_path(*local_app_data, L"Vorlen"));
  EXPECT_EQ(file_name(layout->settings_dir), L"com.tessane.vorlen");
  EXPECT_TRUE(layout->desktop_dir.has_value());
  // Checks the parent, Start Menu, and so does not require the Programs folder itself to exist.
  EXPECT_TRUE(testing::path_exists(*parent_path(layout->start_menu_dir)));
}

TEST(InstallLayout, SystemSourcesFailWithoutTheVariable) {
  // Removes the variable from the process environment, which the system sources read at the time
  // of the call. The known folders are still found, so the error names the variable.
  testing::ScopedEnvironment unset(L"LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(locate_install_dir().has_value());
  Result<InstallLayout> layout = resolve_layout();
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().text(), "LOCALAPPDATA is not set.");
}

TEST(InstallLayout, TestSourcesReplaceTheSystemUntilCleared) {
  FakeSources fake;
  set_layout_sources_for_testing(fake.sources());
  EXPECT_EQ(locate_install_dir(), L"C:\\Users\\u1\\AppData\\Local\\Vorlen");
  // Must run before fake goes out of scope, because the installed callbacks point into it. Left in
  // place, they would also answer later calls made without explicit sources.
  set_layout_sources_for_testing(std::nullopt);
  EXPECT_NE(locate_install_dir(), L"C:\\Users\\u1\\AppData\\Local\\Vorlen");
}

TEST(Paths, JoinPutsOneSeparatorBetweenAndSplittingTakesEitherSlash) {
  struct Case {
    std::wstring_view base, piece, joined;
  };
  // A separator is added only when the base ends in neither slash, and slashes already there are
  // not converted: C:/a/ plus b stays C:/a/b.
  const auto joins = std::to_array<Case>({
      {L"C:\\a", L"b", L"C:\\a\\b"},
      {L"C:\\a\\", L"b", L"C:\\a\\b"},
      {L"C:/a/", L"b", L"C:/a/b"},
      {L"C:\\a", L"Microsoft\\Windows", L"C:\\a\\Microsoft\\Windows"},
  });
  for (const Case& c : joins) EXPECT_EQ(join_path(c.base, c.piece), c.joined);

  EXPECT_EQ(file_name(L"C:\\a\\b.exe"), L"b.exe");
  EXPECT_EQ(file_name(L"C:/a/b.exe"), L"b.exe");
  EXPECT_EQ(parent_path(L"C:\\a\\b.exe"), L"C:\\a");
  // The root keeps its backslash, because C: alone would mean the current folder on that drive.
  EXPECT_EQ(parent_path(L"C:\\b.exe"), L"C:\\");
  // A trailing separator does not count as an empty last name, so the parent is C:\a and not
  // C:\a\b.
  EXPECT_EQ(parent_path(L"C:\\a\\b\\"), L"C:\\a");
  EXPECT_FALSE(parent_path(L"b.exe").has_value());
  EXPECT_EQ(file_stem(L"C:\\x\\uninstall.old.exe"), L"uninstall.old");
  // A leading dot starts the name, not an extension, so the stem is the whole name; for the same
  // reason .exe below has no extension.
  EXPECT_EQ(file_stem(L".hidden"), L".hidden");
  EXPECT_EQ(file_extension(L"C:\\x\\vorlen.EXE"), L"EXE");
  // Only a dot in the last component counts, so the one in the folder name x.exe is ignored.
  EXPECT_EQ(file_extension(L"C:\\x.exe\\folder"), L"");
  EXPECT_EQ(file_extension(L"C:\\x\\.exe"), L"");
}

}  // namespace
}  // namespace setup
