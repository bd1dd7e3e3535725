// Shell links: what is stored, replacing a link, creating the folder, errors.
#include "install/shortcuts.h"

#include <windows.h>

#include <objbase.h>

#include <array>
#include <thread>

#include "core/paths.h"
#include "support/com_apartment.h"
#include "support/shell_link.h"
#include "support/test_support.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::LinkContents;
using testing::read_link;
using testing::TempDir;

const ::testing::Environment* const com_apartment =
    ::testing::AddGlobalTestEnvironment(new testing::ComApartmentEnvironment);

// An installed program file to point at (the sleeper, so that it has a real icon table).
std::wstring make_program(const TempDir& dir) {
  std::wstring program = dir / L"Vorlen\\vorlen.exe";
  testing::make_dirs(dir / L"Vorlen");
  EXPECT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program.c_str(), FALSE));
  return program;
}

TEST(Shortcuts, StoresTargetWorkingFolderAndIconAndCreatesTheFolder) {
  TempDir dir;
  std::wstring program = make_program(dir);
  std::wstring link = dir / L"Start Menu\\Programs\\Vorlen.lnk";  // neither folder exists
  Result<> made = create_shortcut(program, link);
  ASSERT_TRUE(made) << made.error().text();
  std::optional<LinkContents> contents = read_link(link);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(win::equals_ascii_ci(contents->path, program)) << win::to_utf8(contents->path);
  EXPECT_EQ(contents->item_list_path, program);
  EXPECT_EQ(contents->working_dir, dir / L"Vorlen");
  EXPECT_EQ(contents->icon, program);
  EXPECT_EQ(contents->icon_index, 0);
}

// Windows stores the application user model id in the link's property-store block.
TEST(Shortcuts, StoresTheApplicationUserModelId) {
  SKIP_UNDER_WINE(
      "Wine's shell link accepts SetValue(PKEY_AppUserModel_ID) and Commit but stores no "
      "property-store block; GetValue gives E_NOTIMPL. Windows reads back com.tessane.vorlen.");
  TempDir dir;
  std::wstring program = make_program(dir);
  std::wstring link = dir / L"Vorlen.lnk";
  ASSERT_TRUE(create_shortcut(program, link));
  std::optional<LinkContents> contents = read_link(link);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->app_id, std::wstring(APP_IDENTIFIER));
}

TEST(Shortcuts, ReplacesAnExistingLink) {
  TempDir dir;
  std::wstring program = make_program(dir);
  std::wstring old_program = dir / L"Old\\vorlen.exe";
  testing::make_dirs(dir / L"Old");
  ASSERT_TRUE(::CopyFileW(program.c_str(), old_program.c_str(), FALSE));
  std::wstring link = dir / L"Vorlen.lnk";
  ASSERT_TRUE(create_shortcut(old_program, link));
  Result<> made = create_shortcut(program, link);
  ASSERT_TRUE(made) << made.error().text();
  std::optional<LinkContents> contents = read_link(link);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(win::equals_ascii_ci(contents->path, program)) << win::to_utf8(contents->path);
  EXPECT_EQ(contents->working_dir, dir / L"Vorlen");
  // A file that is no link at all is replaced just the same.
  testing::write_file(link, "not a link");
  ASSERT_TRUE(create_shortcut(program, link));
  contents = read_link(link);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(win::equals_ascii_ci(contents->path, program));
}

TEST(Shortcuts, FolderThatCannotBeCreatedIsAnIoError) {
  TempDir dir;
  std::wstring program = make_program(dir);
  testing::write_file(dir / L"Programs", "a file where the folder should be");
  Result<> made = create_shortcut(program, dir / L"Programs\\Vorlen.lnk");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), SetupError::Kind::Io);
  // The file stands where the folder should be made: the folder "already exists".
  EXPECT_EQ(made.error().code(), std::optional<uint32_t>(ERROR_ALREADY_EXISTS))
      << made.error().text();
}

// The run's thread enters no apartment before its first line: the link is written in an apartment
// entered for it, on a thread with none or with one of either kind, and the thread is left as it
// was whether the link was written or not.
TEST(Shortcuts, WritesInAnApartmentOfItsOwnAndLeavesTheThreadAsItWas) {
  constexpr DWORD NO_APARTMENT = 0xFFFFFFFF;
  struct Case {
    const char* what;
    DWORD thread_apartment;  // the thread's own, entered by its owner before the call
    bool link_is_a_folder;   // the link cannot be saved
  };
  const auto cases = std::to_array<Case>({
      {"a thread in no apartment", NO_APARTMENT, false},
      {"a thread in no apartment, the save fails", NO_APARTMENT, true},
      {"a thread in its own single-threaded apartment", COINIT_APARTMENTTHREADED, false},
      {"a thread in its own multithreaded apartment", COINIT_MULTITHREADED, false},
      {"a thread in its own multithreaded apartment, the save fails", COINIT_MULTITHREADED, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::wstring program = make_program(dir);
    const std::wstring link = dir / L"Vorlen.lnk";
    if (c.link_is_a_folder) testing::make_dirs(link);
    std::optional<Result<>> made;
    HRESULT owners_apartment_after = E_FAIL;  // S_FALSE: the owner's apartment is still there
    HRESULT joined_after_owner = E_FAIL;      // S_OK: no apartment is left behind
    std::thread([&] {
      const bool owned = c.thread_apartment != NO_APARTMENT;
      if (owned && FAILED(::CoInitializeEx(nullptr, c.thread_apartment))) return;
      made.emplace(create_shortcut(program, link));
      if (owned) {
        owners_apartment_after = ::CoInitializeEx(nullptr, c.thread_apartment);
        if (SUCCEEDED(owners_apartment_after)) ::CoUninitialize();
        ::CoUninitialize();
      }
      joined_after_owner = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (SUCCEEDED(joined_after_owner)) ::CoUninitialize();
    }).join();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->has_value(), !c.link_is_a_folder)
        << (*made ? std::string("written") : made->error().text());
    if (!c.link_is_a_folder) {
      std::optional<LinkContents> contents = read_link(link);
      ASSERT_TRUE(contents);
      EXPECT_EQ(contents->item_list_path, program);
    }
    if (c.thread_apartment != NO_APARTMENT) {
      EXPECT_EQ(owners_apartment_after, S_FALSE) << "the owner's apartment was left";
    }
    EXPECT_EQ(joined_after_owner, S_OK) << "the thread was left in an apartment";
  }
}

TEST(Shortcuts, LayoutWithoutDesktopHasNoDesktopShortcut) {
  InstallLayout layout;
  layout.start_menu_dir = L"C:\\P";
  EXPECT_FALSE(desktop_shortcut_path(layout));
  layout.desktop_dir = L"C:\\D\\";
  EXPECT_EQ(desktop_shortcut_path(layout), L"C:\\D\\Vorlen.lnk");
  EXPECT_EQ(start_menu_shortcut_path(layout.start_menu_dir), L"C:\\P\\Vorlen.lnk");
}

// The item list names the target in Unicode on both systems; GetPath does so on Windows.
TEST(Shortcuts, TargetOutsideTheAnsiCodePageIsKept) {
  TempDir dir;
  std::wstring folder = dir / L"Zo\u00eb \U0001F3AE";
  testing::make_dirs(join_path(folder, L"Vorlen"));
  std::wstring program = join_path(folder, L"Vorlen\\vorlen.exe");
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program.c_str(), FALSE));
  std::wstring link = dir / L"Vorlen.lnk";
  ASSERT_TRUE(create_shortcut(program, link));
  std::optional<LinkContents> contents = read_link(link);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->item_list_path, program);
  EXPECT_EQ(contents->working_dir, join_path(folder, L"Vorlen"));
  EXPECT_EQ(contents->icon, program);
  SKIP_UNDER_WINE(
      "Wine saves the link's local path in the ANSI code page only (no Unicode local path), and "
      "GetPath returns that, with '?' for the emoji; Windows returns the Unicode path.");
  EXPECT_EQ(contents->path, program);
}

TEST(Shortcuts, TargetLongerThanMaxPathIsRefused) {
  TempDir dir;
  std::wstring program = dir.path();
  while (program.size() < MAX_PATH) program = join_path(program, std::wstring(40, L'd'));
  program = join_path(program, L"vorlen.exe");
  Result<> made = create_shortcut(program, dir / L"Vorlen.lnk");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), SetupError::Kind::System);
  EXPECT_EQ(made.error().code(),
            static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)));
  EXPECT_FALSE(testing::path_exists(dir / L"Vorlen.lnk"));
}

// Writes a link into the folder VORLEN_TEST_LNK_DIR for tests/check-shortcut-lnkinfo, which
// reads it back with an outside reader of the link format.
TEST(Shortcuts, WritesALinkForTheOutsideReader) {
  std::optional<std::wstring> folder = win::try_environment_variable(L"VORLEN_TEST_LNK_DIR");
  if (!folder) GTEST_SKIP() << "no folder given (VORLEN_TEST_LNK_DIR); run by the lnkinfo test";
  std::wstring program = join_path(*folder, L"Vorlen\\vorlen.exe");
  testing::make_dirs(join_path(*folder, L"Vorlen"));
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), program.c_str(), FALSE));
  Result<> made = create_shortcut(program, join_path(*folder, L"Programs\\Vorlen.lnk"));
  ASSERT_TRUE(made) << made.error().text();
}

}  // namespace
}  // namespace setup
