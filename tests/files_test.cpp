// Replacing our own files in one step, read-only attributes included.
#include "win/files.h"

#include <array>

#include "core/paths.h"
#include "support/test_support.h"

namespace setup {
namespace {

using testing::path_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool is_read_only(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void make_read_only(const std::wstring& path) {
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

TEST(ReplaceWithCopy, TheTargetBecomesTheWholeCopyAndNeverReadOnly) {
  struct Case {
    const char* name;
    bool source_read_only;
    bool old_target;
    bool target_read_only;
    bool leftover_copy;
  };
  const auto cases = std::to_array<Case>({
      {"fresh", false, false, false, false},
      {"over an old one", false, true, false, false},
      {"read-only source", true, false, false, false},
      {"read-only old target", false, true, true, false},
      {"read-only copy left by a killed run", false, true, false, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring source = dir / L"setup.exe";
    const std::wstring target = dir / L"uninstall.exe";
    const std::wstring copy = target + L".new";
    write_file(source, "MZ new uninstaller");
    if (c.source_read_only) make_read_only(source);
    if (c.old_target) write_file(target, "MZ old");
    if (c.target_read_only) make_read_only(target);
    if (c.leftover_copy) {
      write_file(copy, "MZ half");
      make_read_only(copy);
    }
    uint64_t size = 0;
    EXPECT_EQ(win::replace_with_copy(source, target, size), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(read_file(target), "MZ new uninstaller");
    EXPECT_EQ(size, 18u);
    EXPECT_FALSE(is_read_only(target));
    EXPECT_FALSE(path_exists(copy));
    EXPECT_EQ(read_file(source), "MZ new uninstaller");
    ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(ReplaceWithCopy, AFailureLeavesTheOldTargetAndNoCopy) {
  TempDir dir;
  const std::wstring target = dir / L"uninstall.exe";
  write_file(target, "MZ old");
  uint64_t size = 7;
  EXPECT_EQ(win::replace_with_copy(dir / L"missing.exe", target, size),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(read_file(target), "MZ old");
  EXPECT_FALSE(path_exists(target + L".new"));

  // A target held open without delete sharing cannot be replaced.
  const std::wstring source = dir / L"setup.exe";
  write_file(source, "MZ new");
  testing::FileHolder holder(target);
  ASSERT_TRUE(holder.holding());
  EXPECT_NE(win::replace_with_copy(source, target, size), static_cast<DWORD>(ERROR_SUCCESS));
  holder.release();
  EXPECT_EQ(read_file(target), "MZ old");
  EXPECT_FALSE(path_exists(target + L".new"));
}

// Why our own files lose their read-only attribute before they are replaced.
TEST(ReplaceWithCopy, WindowsRefusesToMoveOverAReadOnlyFile) {
  SKIP_UNDER_WINE(
      "Wine 8 replaces a read-only file with MoveFileExW; Windows answers "
      "ERROR_ACCESS_DENIED");
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  const std::wstring copy = dir / L"vorlen.exe.new";
  write_file(target, "old");
  write_file(copy, "new");
  make_read_only(target);
  EXPECT_FALSE(::MoveFileExW(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ClearReadOnly, ClearsOnlyThatAttributeAndIgnoresMissingFiles) {
  TempDir dir;
  const std::wstring file = dir / L"vorlen.exe";
  write_file(file, "x");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  win::clear_read_only(file);
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  win::clear_read_only(dir / L"missing.exe");
  EXPECT_FALSE(path_exists(dir / L"missing.exe"));
}

TEST(ClearReadOnly, GivenAttributesSayWhetherItWasSet) {
  TempDir dir;
  const std::wstring file = dir / L"vorlen_1.mp4";
  write_file(file, "x");
  make_read_only(file);
  EXPECT_TRUE(win::clear_read_only(file, FILE_ATTRIBUTE_READONLY));
  // Read-only was its only attribute, and clearing it still works.
  EXPECT_FALSE(is_read_only(file));
  EXPECT_FALSE(win::clear_read_only(file, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(::DeleteFileW(file.c_str()));
}

TEST(Entries, LinksAreTheReparsePointsThatNameAnotherObject) {
  struct Case {
    const char* what;
    DWORD attributes;
    DWORD reparse_tag;
    bool link;
  };
  const auto cases = std::to_array<Case>({
      {"symbolic link to a folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
       IO_REPARSE_TAG_SYMLINK, true},
      {"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
       IO_REPARSE_TAG_MOUNT_POINT, true},
      {"symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      // A deduplicated or cloud file is a reparse point too, but it holds its own data.
      {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false},
      // Without the attribute the listing's tag field is not a tag.
      {"plain folder", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
      {"plain file", FILE_ATTRIBUTE_NORMAL, 0, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(win::is_link(c.attributes, c.reparse_tag), c.link);
  }
}

TEST(Entries, IsDirectoryOnlyForAnExistingFolder) {
  TempDir dir;
  write_file(dir / L"file.txt", "x");
  EXPECT_TRUE(win::is_directory(dir.path()));
  EXPECT_TRUE(win::is_directory(dir.path() + L"\\"));
  EXPECT_FALSE(win::is_directory(dir / L"file.txt"));
  EXPECT_FALSE(win::is_directory(dir / L"missing"));
}

}  // namespace
}  // namespace setup
