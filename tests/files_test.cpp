// Our own files: the atomic writer, replacing a file with a copy, read-only attributes, links,
// and making and removing folders.
#include "win/files.h"

#include <windows.h>

#include <winioctl.h>

#include <array>
#include <cstring>

#include "core/paths.h"
#include "support/test_support.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::FileHolder;
using testing::make_dirs;
using testing::path_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the Windows file helpers on files in temporary folders and reads back contents, attributes
// and error codes. The AtomicFile tests take a writer from create through write to a commit, a
// discard or its destruction, and check the target and the temporary file at each end. The
// ReplaceWithCopy tests do the same for a whole file copied over another. The folder tests build
// small trees, some with links made by the helpers here, and check what a removal takes and what
// it must leave. Tests that need links are skipped where none can be made.
bool is_read_only(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Sets read-only as the file's whole attribute set, so a hidden flag, for one, would be lost;
// add_read_only below keeps the others. A failed ASSERT in a helper leaves only the helper: the
// test is marked failed but goes on.
void make_read_only(const std::wstring& path) {
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

// The span only borrows the string's bytes. A literal passed here becomes a temporary string that
// lives until the end of the full statement, long enough for a write() in the same statement but
// not for a span kept in a variable.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(AtomicFile, CommitPutsTheWholeNewFileInPlace) {
  struct Case {
    const char* name;
    bool old_target;
    bool target_read_only;
    bool leftover_temporary;  // read-only, longer than the new content
  };
  const auto cases = std::to_array<Case>({
      {"fresh", false, false, false},
      {"over an old one", true, false, false},
      {"over a read-only old one", true, true, false},
      {"over a read-only temporary a killed run left", true, false, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring target = dir / L"address.txt";
    const std::wstring temporary = target + L".partial";
    if (c.old_target) write_file(target, "old content");
    if (c.target_read_only) make_read_only(target);
    if (c.leftover_temporary) {
      // 1000 bytes against the 25 that are written below: if create() reused the file without
      // emptying it, the rest of the x's would end up in the target.
      write_file(temporary, std::string(1000, 'x'));
      make_read_only(temporary);
    }
    auto file = win::AtomicFile::create(target, temporary, win::PartialFile::deleted);
    ASSERT_TRUE(file) << "error " << file.error();
    // Two writes before one commit: the second must continue after the first, which the joined
    // address below shows.
    EXPECT_EQ(file->write(bytes_of("http://127.0.0.1:1/")), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(file->write(bytes_of("?token")), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(read_file(target),
              c.old_target ? std::optional<std::string>("old content") : std::nullopt)
        << "the target changes only at the commit";
    EXPECT_EQ(file->commit(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(read_file(target), "http://127.0.0.1:1/?token");
    // Neither the read-only mark of the old target nor that of the leftover temporary may pass to
    // the new file, or the next replacement would meet it again.
    EXPECT_FALSE(is_read_only(target));
    EXPECT_FALSE(path_exists(temporary));
  }
}

TEST(AtomicFile, AnUncommittedWriteLeavesTheTargetAndFollowsItsPartialRule) {
  for (win::PartialFile partial : {win::PartialFile::deleted, win::PartialFile::kept}) {
    const bool kept = partial == win::PartialFile::kept;
    SCOPED_TRACE(kept ? "kept" : "deleted");
    TempDir dir;
    const std::wstring target = dir / L"vorlen.exe";
    const std::wstring temporary = dir / L"vorlen.exe.new";
    write_file(target, "old program");
    {
      // The inner block destroys the writers before the checks, for it is the destruction without
      // a commit that applies the partial rule. The last write went through the first writer, so
      // the moved one must take over both the open file and its rule.
      auto file = win::AtomicFile::create(target, temporary, partial);
      ASSERT_TRUE(file);
      EXPECT_EQ(file->write(bytes_of("half of the new")), static_cast<DWORD>(ERROR_SUCCESS));
      // A move of the writer hands the temporary file over; the moved-from one touches nothing.
      win::AtomicFile moved(std::move(*file));
    }
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(read_file(temporary),
              kept ? std::optional<std::string>("half of the new") : std::nullopt);
  }
}

TEST(AtomicFile, DiscardDeletesEvenATemporaryThatFailuresKeep) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  write_file(target, "old program");
  auto file = win::AtomicFile::create(target, target + L".new", win::PartialFile::kept);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->write(bytes_of("wrong bytes")), static_cast<DWORD>(ERROR_SUCCESS));
  // An explicit discard outranks PartialFile::kept: that rule is for content that is incomplete,
  // and this content is known to be wrong.
  file->discard();
  EXPECT_FALSE(path_exists(target + L".new"));
  EXPECT_EQ(read_file(target), "old program");
  // The writer still exists after the discard, so a later commit must report an error instead of
  // success, and must leave the target as it was.
  EXPECT_NE(file->commit(), static_cast<DWORD>(ERROR_SUCCESS)) << "nothing is left to commit";
  EXPECT_EQ(read_file(target), "old program");
}

// A target held open without delete sharing refuses MoveFileExW and the rename by handle alike
// (Wine lacks the rename class and gives 87, reported as the first refusal), so this holds on
// both systems.
TEST(AtomicFile, ARefusedMoveKeepsTheTargetAndReportsAccessDenied) {
  for (win::PartialFile partial : {win::PartialFile::deleted, win::PartialFile::kept}) {
    const bool kept = partial == win::PartialFile::kept;
    SCOPED_TRACE(kept ? "kept" : "deleted");
    TempDir dir;
    const std::wstring target = dir / L"vorlen.exe";
    const std::wstring temporary = target + L".new";
    write_file(target, "old program");
    FileHolder holder(target);
    ASSERT_TRUE(holder.holding());
    auto file = win::AtomicFile::create(target, temporary, partial);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->write(bytes_of("new program")), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(file->commit(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    holder.release();
    // The writer is still in scope here, so the partial rule has to take effect in the failed
    // commit itself and not only in the destructor. The holder lets go first, so that its handle
    // cannot disturb these reads.
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(read_file(temporary),
              kept ? std::optional<std::string>("new program") : std::nullopt);
  }
}

TEST(AtomicFile, AMissingFolderFailsAtCreateWithTheSystemError) {
  TempDir dir;
  auto file = win::AtomicFile::create(dir / L"missing\\a.txt", dir / L"missing\\a.txt.partial",
                                      win::PartialFile::deleted);
  // Opening the temporary file is the first thing that can fail, so a missing folder shows up
  // here, before any content is written. The error is read only from a result that holds no
  // writer, hence the ASSERT.
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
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
  // The relocated uninstaller's copy is not flushed: it is the same whole copy for every process.
  for (const auto durability : {win::Durability::flushed, win::Durability::unflushed}) {
    // All five rows run under both durabilities, ten runs in all, each in a fresh folder so that
    // no attribute or leftover passes from one to the next.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (durability == win::Durability::flushed ? ", flushed" : ", unflushed"));
      TempDir dir;
      const std::wstring source = dir / L"setup.exe";
      const std::wstring target = dir / L"uninstall.exe";
      // This must be the name that replace_with_copy gives its own temporary copy. With another
      // name the leftover row would prepare a file that the function does not meet, and the check
      // that no copy stays would prove nothing.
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
      EXPECT_EQ(win::replace_with_copy(source, target, size, durability),
                static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_EQ(read_file(target), "MZ new uninstaller");
      // The size reported is that of the copied content: "MZ new uninstaller" has 18 characters.
      EXPECT_EQ(size, 18u);
      EXPECT_FALSE(is_read_only(target));
      EXPECT_FALSE(path_exists(copy));
      // The source must still be there with its content: it is copied, not moved.
      EXPECT_EQ(read_file(source), "MZ new uninstaller");
      ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

TEST(ReplaceWithCopy, AFailureLeavesTheOldTargetAndNoCopy) {
  TempDir dir;
  const std::wstring target = dir / L"uninstall.exe";
  write_file(target, "MZ old");
  // A start value that fits no file here, as "MZ old" has 6 bytes. If the failed call wrote a size
  // or a zero, the check below would see it.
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
  // Only the failure is checked, not its code. What matters is that the old target survives and
  // that the finished copy, which could not be moved into place, is deleted.
  EXPECT_NE(win::replace_with_copy(source, target, size), static_cast<DWORD>(ERROR_SUCCESS));
  holder.release();
  EXPECT_EQ(read_file(target), "MZ old");
  EXPECT_FALSE(path_exists(target + L".new"));
}

// Larger than one read of the copy and not a multiple of it: every piece arrives in order.
TEST(ReplaceWithCopy, CopiesALargeFileByteForByte) {
  TempDir dir;
  // 204817 bytes: 200 KiB and 17 more, so that the last piece is a short one.
  std::string content(200 * 1024 + 17, '\0');
  // Each byte is the low eight bits of i * 131 / 8, which starts 0, 16, 32, 49. Neighbouring bytes
  // differ, so a lost or doubled byte shifts the pattern and is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  write_file(dir / L"setup.exe", content);
  uint64_t size = 0;
  EXPECT_EQ(win::replace_with_copy(dir / L"setup.exe", dir / L"uninstall.exe", size),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(size, content.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents, some 200 KB each,
  // when they differ. A target that could not be read also compares as unequal.
  EXPECT_TRUE(read_file(dir / L"uninstall.exe") == content);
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
  // Read directly after the move, since another Win32 call in between could overwrite the thread's
  // last error.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ClearReadOnly, ClearsOnlyThatAttributeAndIgnoresMissingFiles) {
  TempDir dir;
  const std::wstring file = dir / L"vorlen.exe";
  write_file(file, "x");
  // Hidden is set beside read-only so that clearing all attributes, instead of just the one, would
  // fail the test.
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  win::clear_read_only(file);
  // If the file were gone, this would be INVALID_FILE_ATTRIBUTES, which has every bit set, and the
  // read-only check below would fail.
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
  // With attributes given, the return value tells whether they contained read-only, so a caller
  // that has them from a listing learns whether there was something to clear.
  EXPECT_TRUE(win::clear_read_only(file, FILE_ATTRIBUTE_READONLY));
  // Read-only was its only attribute, and clearing it still works.
  EXPECT_FALSE(is_read_only(file));
  // FILE_ATTRIBUTE_NORMAL has no read-only bit, so the answer is false.
  EXPECT_FALSE(win::clear_read_only(file, FILE_ATTRIBUTE_NORMAL));
  // DeleteFileW refuses a read-only file, so this success confirms once more that the attribute is
  // gone.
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
    // The decision needs just the two numbers, with no link on disk, so these rows also run where
    // links cannot be made.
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

TEST(CreateDirAll, MakesEveryMissingFolder) {
  TempDir dir;
  // The rows share one folder and run in order: the second "one" finds the folder that the first
  // row made, and an existing folder must count as success.
  const auto cases = std::to_array<std::wstring>({
      dir / L"one",
      dir / L"a\\b\\c\\d",
      dir / L"trailing\\separator\\",
      dir / L"forward/slashes/too",
      dir / L"one",  // already there
      dir.path(),
  });
  for (const std::wstring& path : cases) {
    SCOPED_TRACE(win::to_utf8(path));
    auto made = win::create_dir_all(path);
    EXPECT_TRUE(made) << "error " << made.error();
    EXPECT_TRUE(win::is_directory(path));
  }
  // The parents on the way to a\b\c\d are folders too, not only the last one.
  EXPECT_TRUE(win::is_directory(dir / L"a\\b"));
}

TEST(CreateDirAll, AFileInTheWayFailsAndStays) {
  TempDir dir;
  write_file(dir / L"file", "content");
  auto made = win::create_dir_all(dir / L"file");
  ASSERT_FALSE(made);
  // "Already there" is accepted for a folder only. A file under the same name gives this error, so
  // a caller cannot mistake it for a usable folder.
  EXPECT_EQ(made.error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // As a parent the file fails too; the code differs between systems.
  EXPECT_FALSE(win::create_dir_all(dir / L"file\\sub"));
  EXPECT_EQ(read_file(dir / L"file"), "content");
}

constexpr const char* NO_LINKS_UNDER_WINE =
    "CreateSymbolicLinkW reports success but creates nothing, and setting a reparse point "
    "(a junction) fails with ERROR_NOT_SUPPORTED (50)";

// GetFileAttributesW describes a link itself and not what it points to, so this holds even for a
// link whose target is gone. The first comparison is needed because INVALID_FILE_ATTRIBUTES has
// the reparse bit set as well.
bool is_reparse_point(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction at `link` (an empty folder made first) to the absolute folder `target`.
bool make_junction(const std::wstring& link, const std::wstring& target) {
  // Fails when the name is taken, so an existing folder is not turned into a junction.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT
  // addresses the entry itself instead of following it.
  win::unique_handle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
  if (!handle) return false;
  // The substitute name is the one that Windows follows, and it must be in the NT form with this
  // prefix. The print name, stored after it, is the plain path for display.
  std::wstring substitute = L"\\??\\" + target;
  // Laid out like the mount point form of REPARSE_DATA_BUFFER: an 8-byte header, four WORDs, then
  // both names. The braces zero it all, so substitute_offset is already 0 and both names end in a
  // null that need not be copied.
  struct {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset, substitute_length, print_offset, print_length;
    wchar_t names[2048];
  } buffer{};
  // Counted in characters, with a null after each name. For the target C:\T the substitute has 8
  // characters and the print name 4, so names is 14, substitute_length 16 bytes, print_offset 18
  // and print_length 8. The two lengths leave out the nulls, but the offset steps over the first
  // one.
  size_t names = substitute.size() + 1 + target.size() + 1;
  if (names > std::size(buffer.names)) return false;
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  buffer.print_length = static_cast<WORD>(target.size() * sizeof(wchar_t));
  std::memcpy(buffer.names, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(buffer.names + substitute.size() + 1, target.c_str(),
              target.size() * sizeof(wchar_t));
  // Counts what follows the 8-byte header: the four WORDs and the names. For C:\T that is 8 + 28 =
  // 36, and the call below passes 44 bytes.
  buffer.data_length = static_cast<WORD>(4 * sizeof(WORD) + names * sizeof(wchar_t));
  DWORD returned = 0;
  bool made = ::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, &buffer,
                                8 + buffer.data_length, nullptr, 0, &returned, nullptr);
  // The handle was opened without any sharing, so it has to be closed before the folder can be
  // removed.
  handle.reset();
  // An ordinary empty folder left under the link's name would stand in the way of a test that
  // expects a link or nothing.
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made && is_reparse_point(link);
}

// A folder link: a symbolic link where this user may make one, else a junction.
bool make_folder_link(const std::wstring& link, const std::wstring& target) {
  ::CreateSymbolicLinkW(
      link.c_str(), target.c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The file system is asked, not the return value of CreateSymbolicLinkW, which can report
  // success without making anything under Wine. When no link came about the name is still free, as
  // make_junction needs it.
  if (is_reparse_point(link)) return true;
  return make_junction(link, target);
}

bool make_file_link(const std::wstring& link, const std::wstring& target) {
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // There is no second way as for folders, because a junction can only name a folder. The caller
  // has to cope with false.
  return is_reparse_point(link);
}

// Adds the flag to the attributes already there, for files and folders alike.
void add_read_only(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY));
}

TEST(RemoveDir, RemovesTheWholeTreeWithReadOnlyEntries) {
  TempDir dir;
  std::wstring root = dir / L"tree";
  make_dirs(join_path(root, L"sub\\deeper\\deepest"));
  write_file(join_path(root, L"a.txt"), "a");
  write_file(join_path(root, L"sub\\read-only.txt"), "r");
  // Windows deletes neither a read-only file nor a read-only folder, so the removal has to clear
  // the flag on both kinds of entry. The tree has one of each.
  add_read_only(join_path(root, L"sub\\read-only.txt"));
  write_file(join_path(root, L"sub\\deeper\\vorlen.exe"), "MZ");
  make_dirs(join_path(root, L"read-only folder"));
  write_file(join_path(root, L"read-only folder\\inside.txt"), "i");
  add_read_only(join_path(root, L"read-only folder"));
  // A neighbour of the tree, to show that the removal stays within the given root.
  write_file(dir / L"beside.txt", "beside");

  auto removed = win::remove_dir_if_exists(root);
  ASSERT_TRUE(removed) << "error " << removed.error();
  EXPECT_FALSE(path_exists(root));
  EXPECT_EQ(read_file(dir / L"beside.txt"), "beside");
}

TEST(RemoveDir, LinksAreRemovedAsLinksAndTheirTargetsStay) {
  SKIP_UNDER_WINE(NO_LINKS_UNDER_WINE);
  TempDir dir;
  std::wstring outside = dir / L"outside";
  make_dirs(join_path(outside, L"nested"));
  write_file(join_path(outside, L"kept.txt"), "kept");
  write_file(join_path(outside, L"nested\\kept too.txt"), "kept too");
  std::wstring root = dir / L"tree";
  make_dirs(root);
  write_file(join_path(root, L"own.txt"), "own");
  // Without a folder link the test would show nothing about links, so it is skipped before the
  // removal.
  if (!make_folder_link(join_path(root, L"folder link"), outside)) {
    GTEST_SKIP() << "this system lets this user create no folder link here";
  }
  // A missing file link does not end the test here: the folder link is still worth checking. The
  // skip at the end then reports that the file link part did not run.
  bool file_link =
      make_file_link(join_path(root, L"file link.txt"), join_path(outside, L"kept.txt"));

  ASSERT_TRUE(win::remove_dir_if_exists(root));
  EXPECT_FALSE(path_exists(root));
  EXPECT_EQ(read_file(join_path(outside, L"kept.txt")), "kept");
  // The nested file would be the first victim of a removal that walked through the link into the
  // target's subfolders.
  EXPECT_EQ(read_file(join_path(outside, L"nested\\kept too.txt")), "kept too");
  if (!file_link) GTEST_SKIP() << "no file symbolic link could be made (developer mode off)";
}

TEST(RemoveDir, LinkGivenAsTheFolderItselfIsRemovedWithoutItsTarget) {
  SKIP_UNDER_WINE(NO_LINKS_UNDER_WINE);
  TempDir dir;
  std::wstring outside = dir / L"outside";
  make_dirs(outside);
  write_file(join_path(outside, L"kept.txt"), "kept");
  if (!make_folder_link(dir / L"link", outside)) {
    GTEST_SKIP() << "this system lets this user create no folder link here";
  }
  // Here the root itself is the link, so it has to be recognised before its entries are listed;
  // otherwise kept.txt would be deleted as if it belonged to the tree.
  ASSERT_TRUE(win::remove_dir_if_exists(dir / L"link"));
  EXPECT_FALSE(path_exists(dir / L"link"));
  EXPECT_EQ(read_file(join_path(outside, L"kept.txt")), "kept");
}

TEST(RemoveDir, MissingFolderCountsAsRemoved) {
  TempDir dir;
  // Windows has separate errors for a missing last part and for a missing parent folder. Both must
  // count as removed, also with a separator at the end.
  const auto paths = std::to_array<std::wstring>({
      dir / L"missing",
      dir / L"missing parent\\missing",
      dir / L"missing\\",
  });
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(win::to_utf8(path));
    auto removed = win::remove_dir_if_exists(path);
    EXPECT_TRUE(removed) << "error " << removed.error();
  }
  EXPECT_TRUE(path_exists(dir.path()));
}

TEST(RemoveDir, FileIsNotAFolder) {
  TempDir dir;
  write_file(dir / L"file", "content");
  auto removed = win::remove_dir_if_exists(dir / L"file");
  ASSERT_FALSE(removed);
  // A file under the given name is an error, unlike a missing folder, and it must not be deleted
  // in the folder's place.
  EXPECT_EQ(removed.error(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(read_file(dir / L"file"), "content");
}

TEST(RemoveDir, FileHeldOpenEndsTheRemovalWithItsError) {
  TempDir dir;
  std::wstring root = dir / L"tree";
  make_dirs(join_path(root, L"sub"));
  write_file(join_path(root, L"sub\\held.txt"), "held");
  FileHolder holder(join_path(root, L"sub\\held.txt"));
  ASSERT_TRUE(holder.holding());

  auto removed = win::remove_dir_if_exists(root);
  ASSERT_FALSE(removed);
  // The system's error for the held file comes through to the caller unchanged, though the file
  // lies two levels down.
  EXPECT_EQ(removed.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(path_exists(join_path(root, L"sub\\held.txt")));

  // Once the holder has let go, the same call finishes the removal.
  holder.release();
  // A removal that stopped midway can be repeated: the second call has to work with whatever part
  // of the tree is left.
  ASSERT_TRUE(win::remove_dir_if_exists(root));
  EXPECT_FALSE(path_exists(root));
}

// One object however its path is spelled or named (a hard link), and never two objects.
TEST(SameObject, ComparesFilesAndFoldersByIdentity) {
  TempDir dir;
  make_dirs(dir / L"folder\\sub");
  write_file(dir / L"folder\\a.txt", "a");
  // The same content as a.txt on purpose: equal bytes do not make two files one object.
  write_file(dir / L"folder\\b.txt", "a");
  ASSERT_TRUE(::CreateHardLinkW((dir / L"folder\\link.txt").c_str(),
                                (dir / L"folder\\a.txt").c_str(), nullptr));
  struct Case {
    std::wstring first;
    std::wstring second;
    bool same;
  };
  const auto cases = std::to_array<Case>({
      {dir / L"folder\\a.txt", dir / L"folder\\a.txt", true},
      {dir / L"folder\\a.txt", L"\\\\?\\" + (dir / L"folder\\a.txt"), true},
      {dir / L"folder\\a.txt", dir / L"FOLDER\\sub\\..\\A.TXT", true},
      {dir / L"folder\\a.txt", dir / L"folder\\link.txt", true},
      {dir / L"folder", dir / L"folder\\sub\\..", true},
      {dir / L"folder\\a.txt", dir / L"folder\\b.txt", false},
      {dir / L"folder", dir / L"folder\\sub", false},
      {dir / L"folder", dir / L"folder\\a.txt", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.first) + " and " + win::to_utf8(c.second));
    win::unique_handle first = win::open_for_attributes(c.first);
    win::unique_handle second = win::open_for_attributes(c.second);
    // Folders must open here as well as files. A null handle stops the test before the comparison,
    // which would otherwise say nothing about the two paths.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(win::is_same_object(first.get(), second.get()), c.same);
    // The answer must not depend on which handle comes first.
    EXPECT_EQ(win::is_same_object(second.get(), first.get()), c.same);
  }
}

}  // namespace
}  // namespace setup
