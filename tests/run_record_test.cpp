// The run's record: its text form, and the recovery of runs that were killed part way.
#include "install/run_record.h"

#include <windows.h>

#include <array>

#include "core/paths.h"
#include "core/product.h"
#include "install/rollback.h"
#include "support/test_support.h"
#include "win/files.h"
#include "win/registry.h"

namespace setup {
namespace {

using testing::TempDir;

std::string bytes_of(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

void expect_same(const Undo& a, const Undo& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.other, b.other);
  EXPECT_EQ(a.bytes, b.bytes);
  ASSERT_EQ(a.values.has_value(), b.values.has_value());
  if (!a.values) return;
  ASSERT_EQ(a.values->size(), b.values->size());
  for (size_t i = 0; i < a.values->size(); ++i) {
    EXPECT_EQ((*a.values)[i].name, (*b.values)[i].name);
    EXPECT_EQ((*a.values)[i].type, (*b.values)[i].type);
    EXPECT_EQ((*a.values)[i].data, (*b.values)[i].data);
  }
}

// Every kind of undo reads back as it was written, with the characters that the format escapes.
TEST(RunRecordText, EveryUndoReadsBackAsWritten) {
  using Kind = Undo::Kind;
  const std::vector<win::StoredValue> values = {
      {.name = L"DisplayName", .type = REG_SZ, .data = {'V', 0, 0, 0}},
      {.name = L"100% name \u00e9\u6f22", .type = REG_DWORD, .data = {1, 0, 0, 0}},
      {.name = L"", .type = REG_BINARY, .data = {}}};
  const auto undos = std::to_array<Undo>({
      {.kind = Kind::remove_new_folder, .path = L"C:\\Users\\a\\AppData\\Local\\Vorlen"},
      {.kind = Kind::put_back_backup,
       .path = L"C:\\V\\vorlen.exe",
       .other = L"C:\\V\\vorlen.old-1-2-3.exe"},
      {.kind = Kind::delete_new_file, .path = L"C:\\V 100%\\vorlen.exe.new"},
      {.kind = Kind::put_back_shortcut,
       .path = L"C:\\S\\Vorlen.lnk",
       .bytes = bytes_of({0, '\t', '\n', 0xff, '%'})},
      {.kind = Kind::put_back_shortcut, .path = L"C:\\S\\Vorlen.lnk"},
      {.kind = Kind::put_back_entry, .values = values},
      {.kind = Kind::put_back_entry},
      {.kind = Kind::put_back_entry, .values = std::vector<win::StoredValue>{}},
      {.kind = Kind::restore_shortcut, .path = L"C:\\D\\Vorlen.lnk", .bytes = "L\x01"},
      {.kind = Kind::put_back_staged, .path = L"C:\\V\\vorlen-removed-1", .other = L"C:\\V"},
      {.kind = Kind::leftover, .path = L"C:\\V\\uninstall.old-1.exe"},
  });
  std::string text = record_header(false) + "\n";
  for (const Undo& undo : undos) text += record_line(undo).value_or("(no line)") + "\n";
  text += std::string(COMMITTED_LINE) + "\n";
  std::optional<ParsedRecord> record = parse_record(text);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->uninstall);
  EXPECT_TRUE(record->committed);
  ASSERT_EQ(record->undos.size(), undos.size());
  for (size_t i = 0; i < undos.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same(record->undos[i], undos[i]);
    // One line each: nothing in a field ends the line or the field.
    EXPECT_EQ(record_line(undos[i]).value_or("\n").find('\n'), std::string::npos);
  }
  EXPECT_TRUE(parse_record(record_header(true) + "\n")->uninstall);
  EXPECT_FALSE(record->ended);
  EXPECT_TRUE(parse_record(text + std::string(ENDED_LINE) + "\n")->ended);
}

// A name that would end its field or its line (no file name holds a tab or a line feed; a
// registry value's name may) has no line: the step it is for does not run.
TEST(RunRecordText, ANameWithATabOrALineFeedHasNoLine) {
  for (const wchar_t* name : {L"a\tb", L"a\nb"}) {
    EXPECT_FALSE(record_line({.kind = Undo::Kind::delete_new_file, .path = name}));
    EXPECT_FALSE(record_line({.kind = Undo::Kind::put_back_entry,
                              .values = std::vector<win::StoredValue>{{.name = name}}}));
  }
  TempDir dir;
  Transaction transaction;
  ASSERT_EQ(transaction.keep_record(dir / L"records", L"1-1-1", false),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(transaction.on_failure(Undo::Kind::delete_new_file, dir / L"a\tb"),
            static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST(RunRecordText, ATornLastLineIsLeftOutAndAnythingElseIsNoRecord) {
  const std::string header = record_header(false) + "\n";
  const std::string line = *record_line({.kind = Undo::Kind::delete_new_file, .path = L"C:\\a"});
  // The step of a line that was being written when the run ended never ran.
  std::optional<ParsedRecord> torn = parse_record(header + line + "\n" + line.substr(0, 9));
  ASSERT_TRUE(torn);
  EXPECT_EQ(torn->undos.size(), 1u);
  EXPECT_FALSE(parse_record(header + "comm")->committed);
  // Killed while it wrote its header, the run had changed nothing: a record with no steps.
  for (size_t torn : {size_t{0}, size_t{5}, header.size() - 1}) {
    std::optional<ParsedRecord> made = parse_record(header.substr(0, torn));
    ASSERT_TRUE(made) << torn;
    EXPECT_TRUE(made->undos.empty());
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const auto cases = std::to_array<Case>({
      {"a user's file without a line feed", "notes"},
      {"another version", "vorlen-setup-run\t2\tinstall\n"},
      {"another kind of run", "vorlen-setup-run\t1\trepair\n"},
      {"a user's text file", "notes\n"},
      {"an unknown step", header + "format-disk\tC:\\\t\t-\t-\n"},
      {"a path that is no UTF-8", header + "new-file\tC:\\\xff\t\t-\t-\n"},
      {"bad hex bytes", header + "shortcut\tC:\\a\t\t0g\t-\n"},
      {"a value without its data", header + "entry\t\t\t-\tv\tname\t1\n"},
      {"a field missing", header + "new-file\tC:\\a\t\t-\n"},
  });
  for (const Case& c : cases) EXPECT_FALSE(parse_record(c.text)) << c.what;
}

// A profile's install folder and the records' folder beside it, with a sandboxed entry.
class RecoveryTest : public ::testing::Test {
 protected:
  std::wstring install_dir() const { return dir_ / L"Local\\Vorlen"; }
  std::wstring in_install(std::wstring_view name) const { return join_path(install_dir(), name); }
  std::wstring records() const { return records_dir(install_dir()); }

  // A record as a run that was killed left it: its lines, nothing after them.
  std::wstring write_record(bool uninstall, const std::vector<Undo>& undos, bool committed) {
    std::string text = record_header(uninstall) + "\n";
    for (const Undo& undo : undos) text += *record_line(undo) + "\n";
    if (committed) text += std::string(COMMITTED_LINE) + "\n";
    testing::make_dirs(records());
    const std::wstring path = join_path(records(), L"4-1-99.run");
    testing::write_file(path, text);
    return path;
  }

  std::vector<win::StoredValue> entry_values() const {
    std::vector<win::StoredValue> values;
    auto key = win::open_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH, win::KeyAccess::read);
    if (!key) return values;
    for (const win::StoredValue& value : win::ValueList(key->get())) values.push_back(value);
    return values;
  }

  void write_entry(std::wstring_view version) {
    auto key = win::create_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);
    ASSERT_TRUE(key);
    std::wstring text(version);
    const auto* data = reinterpret_cast<const BYTE*>(text.c_str());
    ASSERT_EQ(win::set_stored_value(key->get(),
                                    {.name = L"DisplayVersion",
                                     .type = REG_SZ,
                                     .data = {data, data + (text.size() + 1) * sizeof(wchar_t)}}),
              ERROR_SUCCESS);
  }

  TempDir dir_;
  testing::RegistrySandbox registry_;
};

// An install killed after it replaced the program and rewrote a shortcut and the entry: the old
// program, the shortcut's bytes and the entry's values come back, its new files and its record
// go, and nothing that the record does not name is touched.
TEST_F(RecoveryTest, AnUncommittedInstallIsPutBackByteForByte) {
  const std::wstring program = in_install(L"vorlen.exe");
  const std::wstring backup = in_install(L"vorlen.old-4-1-99.exe");
  const std::wstring link = dir_ / L"Vorlen.lnk";
  testing::make_dirs(install_dir());
  testing::write_file(program, "old program");
  ASSERT_EQ(win::keep_backup(program, backup), static_cast<DWORD>(ERROR_SUCCESS));
  // The old program's other name stays when the program is written anew, as the payload does.
  testing::write_file(program + L".new", "new program");
  ASSERT_TRUE(
      ::MoveFileExW((program + L".new").c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING));
  testing::write_file(in_install(L"uninstall.exe.new"), "partial copy");
  testing::write_file(in_install(L"vorlen.old-9-9-9.exe"), "the user's");
  write_entry(L"1.0.0");
  const std::vector<win::StoredValue> old_entry = entry_values();
  testing::write_file(link, "old link");
  const std::wstring record =
      write_record(false,
                   {{.kind = Undo::Kind::put_back_backup, .path = program, .other = backup},
                    {.kind = Undo::Kind::leftover, .path = backup},
                    {.kind = Undo::Kind::delete_new_file, .path = program + L".new"},
                    {.kind = Undo::Kind::delete_new_file, .path = in_install(L"uninstall.exe.new")},
                    {.kind = Undo::Kind::delete_new_file, .path = in_install(L"uninstall.exe")},
                    {.kind = Undo::Kind::put_back_shortcut, .path = link, .bytes = "old link"},
                    {.kind = Undo::Kind::put_back_entry, .values = old_entry}},
                   false);
  testing::write_file(link, "new link");
  write_entry(L"2.0.0");

  recover_earlier_runs(install_dir());
  EXPECT_EQ(testing::read_file(program), "old program");
  EXPECT_FALSE(testing::path_exists(backup));
  EXPECT_FALSE(testing::path_exists(in_install(L"uninstall.exe.new")));
  EXPECT_EQ(testing::read_file(in_install(L"vorlen.old-9-9-9.exe")), "the user's");
  EXPECT_EQ(testing::read_file(link), "old link");
  ASSERT_EQ(entry_values().size(), 1u);
  EXPECT_EQ(entry_values()[0].data, old_entry[0].data);
  EXPECT_FALSE(testing::path_exists(record));
  EXPECT_FALSE(testing::path_exists(records())) << "the records' folder stayed";
}

// An uninstall killed while it set the program files aside, one folder half moved: everything
// moves back where it was, the entry and the deleted shortcut come back.
TEST_F(RecoveryTest, AnUncommittedUninstallMovesEverythingBack) {
  const std::wstring staging = in_install(L"vorlen-removed-4-1-99");
  const std::wstring link = dir_ / L"Vorlen.lnk";
  testing::make_dirs(join_path(staging, L"resources\\deep"));
  testing::make_dirs(in_install(L"resources"));
  testing::write_file(join_path(staging, L"notes.txt"), "notes");
  testing::write_file(join_path(staging, L"resources\\deep\\a.bin"), "a");
  testing::write_file(in_install(L"resources\\b.bin"), "b");
  testing::write_file(in_install(L"vorlen.exe"), "program");
  testing::write_file(in_install(L"uninstall.exe"), "uninstaller");
  write_entry(L"1.0.0");
  const std::vector<win::StoredValue> old_entry = entry_values();
  const std::wstring record =
      write_record(true,
                   {{.kind = Undo::Kind::restore_shortcut, .path = link, .bytes = "link bytes"},
                    {.kind = Undo::Kind::put_back_staged, .path = staging, .other = install_dir()},
                    {.kind = Undo::Kind::leftover, .path = staging},
                    {.kind = Undo::Kind::put_back_entry, .values = old_entry}},
                   false);
  win::delete_key_tree(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);

  recover_earlier_runs(install_dir());
  EXPECT_EQ(testing::read_file(in_install(L"notes.txt")), "notes");
  EXPECT_EQ(testing::read_file(in_install(L"resources\\deep\\a.bin")), "a");
  EXPECT_EQ(testing::read_file(in_install(L"resources\\b.bin")), "b");
  EXPECT_EQ(testing::read_file(in_install(L"vorlen.exe")), "program");
  EXPECT_FALSE(testing::path_exists(staging));
  EXPECT_EQ(testing::read_file(link), "link bytes");
  EXPECT_EQ(entry_values().size(), 1u);
  EXPECT_FALSE(testing::path_exists(record));
}

// An uninstall killed after it had set everything aside and committed: it is finished, what it
// set aside, the shortcut and the entry go, and the emptied install folder with them.
TEST_F(RecoveryTest, ACommittedUninstallIsFinished) {
  const std::wstring staging = in_install(L"vorlen-removed-4-1-99");
  const std::wstring link = dir_ / L"Vorlen.lnk";
  testing::make_dirs(join_path(staging, L"resources"));
  testing::write_file(join_path(staging, L"vorlen.exe"), "program");
  testing::write_file(join_path(staging, L"resources\\a.bin"), "a");
  testing::write_file(link, "link bytes");
  write_entry(L"1.0.0");
  const std::wstring record =
      write_record(true,
                   {{.kind = Undo::Kind::restore_shortcut, .path = link, .bytes = "link bytes"},
                    {.kind = Undo::Kind::put_back_staged, .path = staging, .other = install_dir()},
                    {.kind = Undo::Kind::leftover, .path = staging},
                    {.kind = Undo::Kind::put_back_entry, .values = entry_values()}},
                   true);

  recover_earlier_runs(install_dir());
  EXPECT_FALSE(testing::path_exists(install_dir()));
  EXPECT_FALSE(testing::path_exists(link));
  EXPECT_FALSE(testing::registry_key_exists(UNINSTALL_KEY_PATH));
  EXPECT_FALSE(testing::path_exists(record));
}

// An uninstall that ended and left its staging folder (with the waiting uninstaller's image) and
// its record to the cleanup after the setup: a run that comes first finishes it.
TEST_F(RecoveryTest, ARecordLeftToTheCleanupIsFinishedByARunThatComesFirst) {
  const std::wstring staging = in_install(L"vorlen-removed-4-1-99");
  testing::make_dirs(staging);
  testing::write_file(join_path(staging, L"uninstall.exe"), "the waiting uninstaller");
  Transaction transaction;
  ASSERT_EQ(transaction.keep_record(records(), L"4-1-99", true), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(transaction.on_failure(Undo::Kind::put_back_staged, staging, install_dir()),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(transaction.note_leftover(staging), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(transaction.commit(), static_cast<DWORD>(ERROR_SUCCESS));
  const std::wstring record = transaction.leave_record();
  EXPECT_EQ(record, join_path(records(), L"4-1-99.run"));
  std::optional<ParsedRecord> left = parse_record(testing::read_file(record).value_or(""));
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->committed && left->ended);

  recover_earlier_runs(install_dir());
  EXPECT_FALSE(testing::path_exists(install_dir()));
  EXPECT_FALSE(testing::path_exists(record));
}

// A file that another program holds keeps the record for a later run; a file there that is no
// record is not ours and stays as it is.
TEST_F(RecoveryTest, WhatCannotBeDoneNowKeepsTheRecordAndOtherFilesStay) {
  const std::wstring staging = in_install(L"vorlen-removed-4-1-99");
  testing::make_dirs(staging);
  testing::write_file(join_path(staging, L"vorlen.exe"), "program");
  const std::wstring record = write_record(
      true, {{.kind = Undo::Kind::put_back_staged, .path = staging, .other = install_dir()}},
      false);
  const std::wstring notes = join_path(records(), L"notes.txt");
  testing::write_file(notes, "not a record");
  {
    testing::FileHolder holder(join_path(staging, L"vorlen.exe"));
    ASSERT_TRUE(holder.holding());
    recover_earlier_runs(install_dir());
    EXPECT_TRUE(testing::path_exists(record));
    EXPECT_TRUE(testing::path_exists(join_path(staging, L"vorlen.exe")));
  }
  recover_earlier_runs(install_dir());
  EXPECT_FALSE(testing::path_exists(record));
  EXPECT_EQ(testing::read_file(in_install(L"vorlen.exe")), "program");
  EXPECT_EQ(testing::read_file(notes), "not a record");
}

// The record is written ahead: each undo is on the disk before its step runs, and a transaction
// that ends, committed or rolled back, leaves no record.
TEST_F(RecoveryTest, TheTransactionWritesEachUndoBeforeItsStepAndLeavesNoRecord) {
  const std::wstring file = dir_ / L"made.txt";
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    {
      Transaction transaction;
      ASSERT_EQ(transaction.keep_record(records(), L"7-1-1", false),
                static_cast<DWORD>(ERROR_SUCCESS));
      ASSERT_EQ(transaction.on_failure(Undo::Kind::delete_new_file, file),
                static_cast<DWORD>(ERROR_SUCCESS));
      std::optional<std::string> text = testing::read_file(join_path(records(), L"7-1-1.run"));
      ASSERT_TRUE(text);
      std::optional<ParsedRecord> written = parse_record(*text);
      ASSERT_TRUE(written);
      ASSERT_EQ(written->undos.size(), 1u);
      EXPECT_EQ(written->undos[0].path, file);
      testing::write_file(file, "made");
      if (commit) {
        EXPECT_EQ(transaction.commit(), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(
            parse_record(*testing::read_file(join_path(records(), L"7-1-1.run")))->committed);
      }
    }
    EXPECT_EQ(testing::path_exists(file), commit);
    EXPECT_FALSE(testing::path_exists(records()));
  }
}

// Steps that run together write their undos one after the other and flush them once: each is in
// the record as soon as it is written (a killed run leaves it), and each is undone.
TEST_F(RecoveryTest, UndosWrittenTogetherAreInTheRecordAtOnceAndAllUndone) {
  const std::wstring first = dir_ / L"first.txt";
  const std::wstring second = dir_ / L"second.txt";
  const std::wstring record = join_path(records(), L"7-1-2.run");
  Transaction transaction;
  ASSERT_EQ(transaction.keep_record(records(), L"7-1-2", true), static_cast<DWORD>(ERROR_SUCCESS));
  for (const std::wstring& file : {first, second}) {
    ASSERT_EQ(transaction.on_failure(Undo::Kind::delete_new_file, file, {}, Flush::with_next),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  std::optional<ParsedRecord> written = parse_record(testing::read_file(record).value_or(""));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->uninstall);
  ASSERT_EQ(written->undos.size(), 2u);
  EXPECT_EQ(written->undos[0].path, first);
  EXPECT_EQ(written->undos[1].path, second);
  ASSERT_EQ(transaction.flush_record(), static_cast<DWORD>(ERROR_SUCCESS));
  testing::write_file(first, "made");
  testing::write_file(second, "made");
  transaction.roll_back();
  EXPECT_FALSE(testing::path_exists(first));
  EXPECT_FALSE(testing::path_exists(second));
}

}  // namespace
}  // namespace setup
