// Shell links: what is stored, replacing a link, creating the folder, errors.
#include "install/shortcuts.h"

#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "core/paths.h"
#include "support/test_support.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::TempDir;

constexpr PROPERTYKEY APP_USER_MODEL_ID_KEY = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// What a saved link holds, read back through the shell's own interfaces.
struct LinkContents {
  std::wstring path;
  std::wstring item_list_path;
  std::wstring working_dir;
  std::wstring icon;
  int icon_index = -1;
  std::optional<std::wstring> app_id;
};

std::optional<LinkContents> read_link(const std::wstring& link) {
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  win::com_ptr<IShellLinkW> shell_link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IShellLinkW), shell_link.put_void()))) {
    return std::nullopt;
  }
  win::com_ptr<IPersistFile> file;
  if (FAILED(shell_link->QueryInterface(__uuidof(IPersistFile), file.put_void())) ||
      FAILED(file->Load(link.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  LinkContents contents;
  wchar_t buffer[MAX_PATH * 4] = {};
  if (SUCCEEDED(shell_link->GetPath(buffer, static_cast<int>(std::size(buffer)), nullptr,
                                    SLGP_RAWPATH))) {
    contents.path = buffer;
  }
  PIDLIST_ABSOLUTE items = nullptr;
  if (shell_link->GetIDList(&items) == S_OK && items != nullptr) {
    buffer[0] = 0;
    if (::SHGetPathFromIDListEx(items, buffer, static_cast<DWORD>(std::size(buffer)), 0)) {
      contents.item_list_path = buffer;
    }
    ::CoTaskMemFree(items);
  }
  buffer[0] = 0;
  if (SUCCEEDED(shell_link->GetWorkingDirectory(buffer, static_cast<int>(std::size(buffer))))) {
    contents.working_dir = buffer;
  }
  buffer[0] = 0;
  if (SUCCEEDED(shell_link->GetIconLocation(buffer, static_cast<int>(std::size(buffer)),
                                            &contents.icon_index))) {
    contents.icon = buffer;
  }
  win::com_ptr<IPropertyStore> store;
  if (SUCCEEDED(shell_link->QueryInterface(__uuidof(IPropertyStore), store.put_void()))) {
    win::unique_propvariant value;
    if (SUCCEEDED(store->GetValue(APP_USER_MODEL_ID_KEY, value.get()))) {
      if (value.get()->vt == VT_LPWSTR) contents.app_id = value.get()->pwszVal;
      if (value.get()->vt == VT_BSTR) contents.app_id = value.get()->bstrVal;
    }
  }
  return contents;
}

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
