// The settings file's clips folder, the clip-name rules, counting and removing clips.
#include "uninstall/user_data.h"

#include <algorithm>
#include <array>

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

// The names directly in `folder`, sorted.
std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  win::unique_hfind find(::FindFirstFileW(join_path(folder, L"*").c_str(), &entry));
  // A missing folder gives the same empty list as an empty one, so tests that need the difference
  // ask path_exists.
  if (!find) return names;
  // FindFirstFileW has already filled in the first entry, so the body has to run once before the
  // next one is fetched.
  do {
    std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(find.get(), &entry));
  std::sort(names.begin(), names.end());
  return names;
}

// A file symbolic link, or nothing when the system cannot make one here (Wine reports success
// for CreateSymbolicLinkW but creates nothing; Windows needs developer mode or elevation).
bool make_file_link(const std::wstring& link, const std::wstring& target) {
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The attributes are those of the link itself, not of its target. The comparison with
  // INVALID_FILE_ATTRIBUTES has to come first, because that value has every bit set and would pass
  // for a reparse point.
  DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(ClipNames, ClipAndTemporaryRules) {
  struct Case {
    std::wstring_view lowered;
    bool clip;
    bool temp;
  };
  // A clip starts with "vorlen_" and ends with ".mp4", with anything or nothing between them; a
  // temporary file only needs the start ".vorlen-tmp-". No name in the table satisfies both rules,
  // not even a temporary one that ends like a clip.
  const auto cases = std::to_array<Case>({
      {L"vorlen_1.mp4", true, false},
      {L"vorlen_.mp4", true, false},
      {L"vorlen_game 2024-01-01.mp4", true, false},
      {L"vorlen_\u00e9t\u00e9.mp4", true, false},
      {L"vorlen-a.mp4", false, false},
      {L"vorlen_a.mp4.part", false, false},
      {L"a.mp4", false, false},
      {L"vorlen_", false, false},
      {L"vorlen.mp4", false, false},
      // The prefix and the suffix may not share characters.
      {L"vorlen_mp4", false, false},
      {L"xvorlen_1.mp4", false, false},
      // The rules take lowered names; lowering happens before.
      {L"VORLEN_1.MP4", false, false},
      {L".vorlen-tmp-3", false, true},
      {L".vorlen-tmp-", false, true},
      {L".vorlen-tmp-vorlen_1.mp4", false, true},
      {L".vorlen-tmp", false, false},
      {L"vorlen-tmp-3", false, false},
      {L"", false, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.lowered));
    EXPECT_EQ(is_clip_file_name(c.lowered), c.clip);
    EXPECT_EQ(is_clip_temp_file_name(c.lowered), c.temp);
  }
}

TEST(ClipsFolder, ResolvedFromTheSettingsFile) {
  const std::wstring fallback = L"C:\\Users\\u1\\Videos\\Vorlen";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no settings file
    std::wstring expected;
  };
  // A usable folder is a non-empty string member at the top level that names a drive with a
  // separator or a UNC share. It is returned as written: "D:/clips/../x/" keeps its slashes and
  // dots, and %LOCALAPPDATA% is not expanded. Everything else leads to the fallback.
  const auto cases = std::to_array<Case>({
      {"missing", std::nullopt, fallback},
      {"empty file", "", fallback},
      {"not JSON", "outputDir=D:\\Clips", fallback},
      {"truncated", "{\"outputDir\": \"D:\\\\Clips\"", fallback},
      {"two documents", "{\"outputDir\": \"D:\\\\Clips\"} {}", fallback},
      {"not UTF-8", "{\"outputDir\": \"D:\\\\Cl\xE9ps\"}", fallback},
      {"overlong UTF-8", "{\"outputDir\": \"D:\\\\\xC0\xAF\"}", fallback},
      {"empty string", "{\"outputDir\": \"\"}", fallback},
      {"number", "{\"outputDir\": 5}", fallback},
      {"null", "{\"outputDir\": null}", fallback},
      {"array", "{\"outputDir\": [\"D:\\\\Clips\"]}", fallback},
      {"object", "{\"outputDir\": {\"path\": \"D:\\\\Clips\"}}", fallback},
      {"top level an array", "[{\"outputDir\": \"D:\\\\Clips\"}]", fallback},
      {"top level a string", "\"D:\\\\Clips\"", fallback},
      {"member nested deeper", "{\"capture\": {\"outputDir\": \"D:\\\\Clips\"}}", fallback},
      {"member name in other case", "{\"OutputDir\": \"D:\\\\Clips\"}", fallback},
      {"lone surrogate escape", "{\"outputDir\": \"D:\\\\\\ud800\"}", fallback},
      {"embedded NUL", "{\"outputDir\": \"D:\\\\Clips\\u0000x\"}", fallback},
      {"valid", "{\"fps\": 60, \"outputDir\": \"D:\\\\Clips\", \"x\": [1]}", L"D:\\Clips"},
      {"valid with BOM", "\xEF\xBB\xBF{\"outputDir\": \"D:\\\\Clips\"}", L"D:\\Clips"},
      {"non-ASCII and escapes", "{\"outputDir\": \"D:\\\\V\xC3\xA9o \\u00e9 \xF0\x9F\x8E\xAE\"}",
       L"D:\\V\u00e9o \u00e9 \U0001F3AE"},
      {"no expansion", "{\"outputDir\": \"C:\\\\%LOCALAPPDATA%\\\\Clips\"}",
       L"C:\\%LOCALAPPDATA%\\Clips"},
      {"variable only, relative", "{\"outputDir\": \"%LOCALAPPDATA%\\\\Clips\"}", fallback},
      {"absolute, unchanged", "{\"outputDir\": \"D:/clips/../x/\"}", L"D:/clips/../x/"},
      {"UNC", "{\"outputDir\": \"\\\\\\\\nas\\\\clips\"}", L"\\\\nas\\clips"},
      // Relative to whatever folder the uninstaller runs in (the temporary folder): unusable.
      {"relative", "{\"outputDir\": \"clips/../x/\"}", fallback},
      {"working folder", "{\"outputDir\": \".\"}", fallback},
      {"drive relative", "{\"outputDir\": \"D:clips\"}", fallback},
      {"rooted without drive", "{\"outputDir\": \"\\\\clips\"}", fallback},
  });
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring settings = dir / L"settings.json";
    ::DeleteFileW(settings.c_str());
    // The file of the previous case was deleted just before, so a case without bytes really runs
    // with no settings file.
    if (c.bytes) write_file(settings, *c.bytes);
    // Each case is checked twice, through the file and on the bytes alone. The reader returns
    // nothing for an unusable folder and resolve_clips_dir turns that into the fallback, so
    // value_or makes the two comparable. A missing file corresponds to empty bytes.
    EXPECT_EQ(resolve_clips_dir(settings, fallback), c.expected);
    EXPECT_EQ(clips_dir_from_settings(c.bytes.value_or("")).value_or(fallback), c.expected);
  }
}

// The reader scans the document once and keeps only the top-level member: deep, huge or broken
// files give the default folder (or the member) without building the document.
TEST(ClipsFolder, SettingsReaderIsStrictAndBounded) {
  // One valid member, reused in the cases so that a missing result comes from the rest of the
  // document and not from this part.
  const std::string clips = "\"outputDir\": \"D:\\\\Clips\"";
  // nested(2, "1") gives [[1]].
  const auto nested = [](int levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
  };
  // nested_objects(2) gives {"a": {"a": 1}}, so the limit is tested for objects as well as for
  // arrays.
  const auto nested_objects = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\": ";
    return text + "1" + std::string(levels, '}');
  };
  // "D:\" takes 3 units, so 32764 letters make a folder of exactly 32767 units, the longest that
  // is accepted. One more letter gives 32768 and no result.
  const std::string long_folder(32767 - 3, 'x');
  // The bound is in UTF-16 units: U+4E2D takes three UTF-8 bytes and one unit, U+1F3AE four bytes
  // and two units.
  const auto repeated = [](std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  // Builds the expected value. The piece is a view and not a single character because U+1F3AE
  // takes two wchar_t units on Windows.
  const auto repeated_wide = [](std::wstring_view text, size_t count) {
    std::wstring out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    // Nothing means that the document gives no usable folder; choosing the default is left to the
    // caller.
    std::optional<std::wstring> expected;
  };
  // The outer object counts as a level, so 255 nested arrays reach 256 and pass, while 256 reach
  // 257 and fail. The length bound works alike for wide characters: 16382 emoji are 32764 units
  // and just fit behind "D:\", and one extra "x" makes 32768. A fault anywhere in the document
  // discards the member, even if it was read before the fault.
  const auto cases = std::to_array<Case>({
      {"deep nesting within the limit", "{\"a\": " + nested(255, "1") + ", " + clips + "}",
       L"D:\\Clips"},
      {"one level too deep", "{\"a\": " + nested(256, "1") + ", " + clips + "}", std::nullopt},
      {"objects too deep", "{" + clips + ", \"a\": " + nested_objects(256) + "}", std::nullopt},
      {"objects within the limit", "{" + clips + ", \"a\": " + nested_objects(255) + "}",
       L"D:\\Clips"},
      {"8 MB of [", std::string(8 << 20, '['), std::nullopt},
      {"an object, then 8 MB of [", "{\"a\": " + std::string(8 << 20, '['), std::nullopt},
      {"large unrelated member", "{\"log\": \"" + std::string(4 << 20, 'a') + "\", " + clips + "}",
       L"D:\\Clips"},
      {"trailing comma", "{" + clips + ",}", std::nullopt},
      {"missing comma", "{\"fps\": 60 " + clips + "}", std::nullopt},
      {"comment", "{" + clips + "} // Vorlen", std::nullopt},
      {"single quotes", "{'outputDir': 'D:\\\\Clips'}", std::nullopt},
      {"unterminated string", "{\"outputDir\": \"D:\\\\Clips}", std::nullopt},
      {"raw control character", "{\"outputDir\": \"D:\\\\Cl\tips\"}", std::nullopt},
      {"unknown escape", "{\"outputDir\": \"D:\\Clips\"}", std::nullopt},
      {"short unicode escape", "{\"outputDir\": \"D:\\u00e\"}", std::nullopt},
      {"lone low surrogate escape", "{\"outputDir\": \"D:\\udc00\"}", std::nullopt},
      {"leading zero", "{\"fps\": 060, " + clips + "}", std::nullopt},
      {"bare fraction", "{\"fps\": 1., " + clips + "}", std::nullopt},
      {"misspelt literal", "{\"hud\": tru, " + clips + "}", std::nullopt},
      {"invalid UTF-8 in another member", "{\"n\": \"\xED\xA0\x80\", " + clips + "}", std::nullopt},
      {"numbers and literals of every form",
       "{\"a\": [-0.5e+3, 0, 1E9, 2.25, true, false, null, {}, []], " + clips + "}", L"D:\\Clips"},
      {"white space everywhere", " \r\n\t{ \"outputDir\" :\n\"D:\\\\Clips\" } \n", L"D:\\Clips"},
      {"member name escaped", "{\"output\\u0044ir\": \"D:\\\\Clips\"}", L"D:\\Clips"},
      {"longer member name", "{\"outputDirs\": \"D:\\\\Clips\"}", std::nullopt},
      {"not a string: boolean", "{\"outputDir\": true}", std::nullopt},
      {"not a string: nested object", "{\"outputDir\": {\"outputDir\": \"D:\\\\X\"}}",
       std::nullopt},
      {"repeated member: the last counts", "{\"outputDir\": \"D:\\\\Old\", " + clips + "}",
       L"D:\\Clips"},
      {"repeated member: a last non-string", "{" + clips + ", \"outputDir\": 1}", std::nullopt},
      {"surrogate pair escape", "{\"outputDir\": \"D:\\\\\\ud83c\\udfae\"}", L"D:\\\U0001F3AE"},
      {"longest usable folder", "{\"outputDir\": \"D:\\\\" + long_folder + "\"}",
       L"D:\\" + std::wstring(long_folder.begin(), long_folder.end())},
      {"longer than any path", "{\"outputDir\": \"D:\\\\" + long_folder + "x\"}", std::nullopt},
      {"longest folder in three-byte characters",
       "{\"outputDir\": \"D:\\\\" + repeated("\xE4\xB8\xAD", 32764) + "\"}",
       L"D:\\" + repeated_wide(L"\u4E2D", 32764)},
      {"three-byte characters longer than any path",
       "{\"outputDir\": \"D:\\\\" + repeated("\xE4\xB8\xAD", 32765) + "\"}", std::nullopt},
      {"escaped three-byte characters longer than any path",
       "{\"outputDir\": \"D:\\\\" + repeated("\\u4e2d", 32765) + "\"}", std::nullopt},
      {"longest folder in four-byte characters",
       "{\"outputDir\": \"D:\\\\" + repeated("\xF0\x9F\x8E\xAE", 16382) + "\"}",
       L"D:\\" + repeated_wide(L"\U0001F3AE", 16382)},
      {"four-byte characters longer than any path",
       "{\"outputDir\": \"D:\\\\x" + repeated("\xF0\x9F\x8E\xAE", 16382) + "\"}", std::nullopt},
      {"number out of a double's range in another member", "{\"fps\": 1e400, " + clips + "}",
       std::nullopt},
      {"NUL after the document", "{" + clips + "}" + std::string(3, '\0'), std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clips_dir_from_settings(c.bytes), c.expected);
  }
}

TEST(ClipsFolder, HugeSettingsFileGivesTheDefault) {
  TempDir dir;
  // 8 << 20 is 8,388,608 opening brackets. A reader that called itself for each level would run
  // out of stack, so this also shows that the nesting limit holds when the text comes from a file.
  write_file(dir / L"settings.json", "{\"a\": " + std::string(8 << 20, '['));
  EXPECT_EQ(resolve_clips_dir(dir / L"settings.json", L"D:\\Default"), L"D:\\Default");
}

TEST(ClipsFolder, SettingsFileThatIsAFolderGivesTheDefault) {
  TempDir dir;
  // The path exists but cannot be read as a file, which has to end in the default just like a
  // missing file.
  make_dirs(dir / L"settings.json");
  EXPECT_EQ(resolve_clips_dir(dir / L"settings.json", L"D:\\Default"), L"D:\\Default");
}

// The folder of the clip rules: two clips, a temporary, a text file and a clip-named subfolder.
class ClipsFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes are chosen so that a sum shows which files were counted: 1000 + 2345 is 3345,
    // while taking in the 777 bytes of the nested file would give 4122.
    write_file(dir_ / L"VORLEN_1.MP4", std::string(1000, 'a'));
    write_file(dir_ / L"vorlen_2.mp4", std::string(2345, 'b'));
    write_file(dir_ / L".vorlen-tmp-3", "partial");
    write_file(dir_ / L"notes.txt", "keep me");
    // A folder with a perfect clip name, holding a perfect clip. The functions may neither take it
    // for a file nor look inside it.
    make_dirs(dir_ / L"vorlen_4.mp4");
    write_file(dir_ / L"vorlen_4.mp4\\vorlen_5.mp4", std::string(777, 'c'));
  }
  TempDir dir_;
};

TEST_F(ClipsFolderFixture, SummaryCountsOnlyTheClipFiles) {
  ClipsSummary summary = summarize_clips(dir_.path());
  EXPECT_EQ(summary.folder, dir_.path());
  // The temporary file is not counted here, although removal deletes it as well.
  EXPECT_EQ(summary.count, 2u);
  EXPECT_EQ(summary.bytes, 1000u + 2345u);
}

TEST_F(ClipsFolderFixture, ListingJoinsTheFolderWithEachName) {
  Result<std::vector<std::wstring>> listed = list_clip_files(dir_.path(), is_clip_file_name);
  ASSERT_TRUE(listed);
  std::vector<std::wstring> paths = *listed;
  std::sort(paths.begin(), paths.end());
  // The paths keep the spelling found on disk, VORLEN_1.MP4 included, even though the name was
  // tested in lower case. Both sides are sorted, so the order in which the file system lists them
  // does not matter.
  EXPECT_EQ(paths, (std::vector<std::wstring>{dir_ / L"VORLEN_1.MP4", dir_ / L"vorlen_2.mp4"}));

  // The predicate sees the lowered name.
  std::vector<std::wstring> seen;
  // A predicate that rejects everything still gives a successful, empty listing; it is used here
  // to record the names offered. The folder vorlen_4.mp4 is missing from them, so folders are
  // dropped before the predicate is asked.
  ASSERT_TRUE(list_clip_files(dir_.path(), [&](std::wstring_view name) {
    seen.emplace_back(name);
    return false;
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L".vorlen-tmp-3", L"notes.txt", L"vorlen_1.mp4",
                                             L"vorlen_2.mp4"}));
}

TEST_F(ClipsFolderFixture, RemovalKeepsEverythingButClipsAndTemporaries) {
  remove_clips(dir_.path());
  // The notes and the subfolder stay, so the clips folder is not empty and has to stay too. The
  // last check shows that removal does not descend into subfolders.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::wstring>{L"notes.txt", L"vorlen_4.mp4"}));
  EXPECT_EQ(read_file(dir_ / L"notes.txt"), "keep me");
  EXPECT_EQ(names_in(dir_ / L"vorlen_4.mp4"), std::vector<std::wstring>{L"vorlen_5.mp4"});
}

TEST_F(ClipsFolderFixture, LinkNamedLikeAClipIsNeitherCountedNorDeleted) {
  SKIP_UNDER_WINE(
      "CreateSymbolicLinkW reports success but creates nothing, and setting a "
      "reparse point fails with ERROR_NOT_SUPPORTED (50)");
  TempDir outside;
  // At 4096 bytes the target would change the sum visibly if the link were followed.
  write_file(outside / L"target.mp4", std::string(4096, 't'));
  if (!make_file_link(dir_ / L"vorlen_6.mp4", outside / L"target.mp4")) {
    GTEST_SKIP() << "this system lets this user create no symbolic links (developer mode off)";
  }
  ClipsSummary summary = summarize_clips(dir_.path());
  EXPECT_EQ(summary.count, 2u);
  EXPECT_EQ(summary.bytes, 1000u + 2345u);
  remove_clips(dir_.path());
  // The link is still there and its target is unchanged, so removal neither deletes the link nor
  // reaches through it.
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::wstring>{L"notes.txt", L"vorlen_4.mp4", L"vorlen_6.mp4"}));
  EXPECT_EQ(read_file(outside / L"target.mp4"), std::string(4096, 't'));
}

TEST_F(ClipsFolderFixture, HeldClipStaysAndTheOthersGo) {
  FileHolder holder(dir_ / L"vorlen_2.mp4");
  ASSERT_TRUE(holder.holding());
  // The held clip cannot be deleted, but that must not end the loop: VORLEN_1.MP4 and the
  // temporary file still have to go.
  remove_clips(dir_.path());
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::wstring>{L"notes.txt", L"vorlen_2.mp4", L"vorlen_4.mp4"}));
}

TEST(ClipsRemoval, FolderHoldingOnlyClipsIsGone) {
  TempDir parent;
  std::wstring clips = parent / L"Vorlen";
  make_dirs(clips);
  write_file(join_path(clips, L"vorlen_a.mp4"), "a");
  write_file(join_path(clips, L"Vorlen_B.Mp4"), "b");
  write_file(join_path(clips, L".vorlen-tmp-x"), "x");
  // DeleteFileW refuses a read-only file, so the removal has to clear the attribute first for the
  // folder to become empty.
  std::wstring read_only = join_path(clips, L"vorlen_ro.mp4");
  write_file(read_only, "r");
  ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  // A clip name in the parent folder, which shows that removing the folder does not spread to what
  // lies beside it.
  write_file(parent / L"vorlen_beside.mp4", "beside");

  remove_clips(clips);
  EXPECT_FALSE(path_exists(clips));
  EXPECT_EQ(names_in(parent.path()), std::vector<std::wstring>{L"vorlen_beside.mp4"});
}

TEST(ClipsRemoval, LinkedClipsFolderKeepsItsLink) {
  SKIP_UNDER_WINE("CreateSymbolicLinkW reports success but creates nothing");
  TempDir dir;
  std::wstring target = dir / L"D Clips";
  make_dirs(target);
  write_file(join_path(target, L"vorlen_1.mp4"), "clip");
  std::wstring link = dir / L"Vorlen";
  ::CreateSymbolicLinkW(
      link.c_str(), target.c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The result of creating the link proves too little, so the test looks for a reparse point and
  // skips itself if there is none.
  DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system lets this user create no symbolic links (developer mode off)";
  }
  // Removing a link succeeds whatever its target holds, so the folder test cannot apply to it.
  remove_clips(link);
  // Here the link is the clips folder itself, so its clip is deleted through it, unlike a link
  // that merely has a clip's name. Link and target both stay, although the target is now empty.
  EXPECT_FALSE(path_exists(join_path(target, L"vorlen_1.mp4")));
  EXPECT_TRUE(path_exists(link));
  EXPECT_TRUE(path_exists(target));
  ::RemoveDirectoryW(link.c_str());
}

TEST(ClipsRemoval, HeldClipKeepsItsReadOnlyAttribute) {
  TempDir clips;
  std::wstring held = clips / L"vorlen_held.mp4";
  write_file(held, "h");
  FileHolder holder(held);
  ASSERT_TRUE(holder.holding());
  // The attribute is set after the file is held, so the removal has to clear it, fail to delete
  // the file, and then put it back.
  ASSERT_TRUE(::SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_READONLY));
  remove_clips(clips.path());
  DWORD attributes = ::GetFileAttributesW(held.c_str());
  // Without this check a missing file would pass the next one, since the failure value has the
  // read-only bit set too.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  // The handle is released and the attribute reset so that the temporary folder can delete the
  // file at the end of the test.
  holder.release();
  ::SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ClipsFolder, FolderThatCannotBeListed) {
  TempDir dir;
  write_file(dir / L"vorlen_1.mp4", "not a folder");
  struct Case {
    const char* name;
    std::wstring folder;
  };
  const auto cases = std::to_array<Case>({
      {"missing", dir / L"Missing"},
      {"missing parent", dir / L"Missing\\Vorlen"},
      {"a file", dir / L"vorlen_1.mp4"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A summary has no way to report an error: a folder that cannot be listed gives a count and
    // size of zero, while list_clip_files returns an Io error for the same folder.
    ClipsSummary summary = summarize_clips(c.folder);
    EXPECT_EQ(summary.folder, c.folder);
    EXPECT_EQ(summary.count, 0u);
    EXPECT_EQ(summary.bytes, 0u);
    Result<std::vector<std::wstring>> listed = list_clip_files(c.folder, is_clip_file_name);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), SetupError::Kind::Io);
    // For "a file" the path itself has a clip's name. Removal must not delete it, which the checks
    // after the loop confirm, along with no missing folder having been created.
    remove_clips(c.folder);
  }
  EXPECT_EQ(read_file(dir / L"vorlen_1.mp4"), "not a folder");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::wstring>{L"vorlen_1.mp4"});
}

TEST(ClipsFolder, SummaryFolderIsTheDisplayForm) {
  std::wstring folder = L"C:\\no-such-folder\\clips-";
  // A high surrogate without its partner is allowed in a Windows file name but is not valid
  // Unicode text. The summary replaces it with U+FFFD, so its folder is meant for showing and may
  // no longer open the real one.
  folder += wchar_t(0xD800);
  ClipsSummary summary = summarize_clips(folder);
  EXPECT_EQ(summary.folder, L"C:\\no-such-folder\\clips-\uFFFD");
  EXPECT_EQ(summary.count, 0u);
}

TEST(ClipsFolder, EmptyFolderSummaryAndRemoval) {
  TempDir parent;
  std::wstring clips = parent / L"Empty";
  make_dirs(clips);
  ClipsSummary summary = summarize_clips(clips);
  // An empty folder gives the same zeros as one that cannot be listed, so the summary alone does
  // not tell them apart.
  EXPECT_EQ(summary.count, 0u);
  EXPECT_EQ(summary.bytes, 0u);
  // An empty folder holds nothing but clips, so it goes as well.
  remove_clips(clips);
  EXPECT_FALSE(path_exists(clips));
}

}  // namespace
}  // namespace setup
