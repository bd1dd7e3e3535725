// One run as one transaction: each step that succeeds registers its undo; a failure runs the
// undos in reverse, a success dismisses them and removes the run's leftovers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_error.h"
#include "win/registry.h"
#include "win/unique.h"

namespace setup {

// What a run did, as its transaction recorded it: the changes a failed run could not undo, what
// it put back, and the paths of its own that are left to the cleanup after the setup.
struct RunChanges {
  std::vector<FailureItem> changed;
  std::vector<FailureItem> put_back;
  std::vector<std::wstring> deferred;
  // Files that a failed run could not move back: they stay where the run had moved them.
  std::vector<std::wstring> not_put_back;
};

// How to undo one step, as data: one list of these, run by one function (undo_step in
// rollback.cpp), keeps the program small. Each is written to the run's record on disk before its
// step changes anything, so that the next run can undo (or finish) a run that was killed; every
// undo is therefore harmless where its step never ran.
struct Undo {
  enum class Kind : uint8_t {
    remove_new_folder,  // path: a folder the run makes (removed again only when empty)
    put_back_backup,    // path: the file, other: its backup of this run (another name of it)
    delete_new_file,    // path: a file the run makes where none was
    put_back_shortcut,  // path: the link; bytes: what it held (nothing: it was not there)
    put_back_entry,     // values: the entry's values (nothing: there was no entry)
    restore_shortcut,   // path, bytes: a shortcut the uninstall deletes
    note_no_autostart,  // the start-up values went for good (not in the record)
    put_back_staged,    // path: the staging folder, other: the folder its content came from
    leftover,           // path: a file or folder of the run that goes once the run committed
  };
  Kind kind = Kind::note_no_autostart;
  std::wstring path = {};
  std::wstring other = {};
  std::optional<std::string> bytes = std::nullopt;
  std::optional<std::vector<win::StoredValue>> values = std::nullopt;
};

// Runs one undo, noting in the record what it put back or could not.
void undo_step(const Undo& undo, RunChanges& record);

// Finishes one step of a run that had committed (an uninstall: what it set aside and what it
// deleted goes for good); the paths that cannot go now are appended to `deferred`.
void finish_step(const Undo& undo, bool uninstall, std::vector<std::wstring>& deferred);

// When a line of the record reaches the disk: before the call returns, or with the next line
// that is flushed (or flush()), for steps that run together after all their lines.
enum class Flush : bool { now, with_next };

// One run's record file on disk, open for appending while the run goes on (run_record.cpp).
class RunRecord {
 public:
  // Creates the record `<run id>.run` in `dir` (made when missing) and writes its header. The
  // Win32 code when it cannot; nothing is left then.
  [[nodiscard]] DWORD open(const std::wstring& dir, std::wstring_view run_id, bool uninstall);
  bool is_open() const { return file_.valid(); }
  // Appends the undo, or the committed mark, flushed to the disk as `flush` says. ERROR_SUCCESS
  // or the code.
  [[nodiscard]] DWORD append(const Undo& undo, Flush flush = Flush::now);
  [[nodiscard]] DWORD flush();
  [[nodiscard]] DWORD append_committed();
  // Closes and deletes the record, and its folder when no other record is in it.
  void remove() noexcept;
  // Notes in the record that the run has ended, closes it and leaves it on disk; its path.
  const std::wstring& leave() noexcept;

 private:
  // Writes the line; Flush::now also waits until it, and every line before it, is on the disk.
  DWORD append_line(const std::string& line, Flush flush = Flush::now);

  std::wstring dir_;
  std::wstring path_;
  win::unique_handle file_;
};

class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // A transaction that was neither committed nor rolled back is rolled back; a failure while
  // doing so is swallowed (it may run while an exception unwinds). Then the record is deleted
  // (what the run's owner does after its commit is covered by it until here), or left on disk
  // while paths of the run wait for the cleanup after the setup.
  ~Transaction();

  // Creates the run's record on disk (`uninstall` or not), into which every undo is written
  // before its step runs. Without it (tests of single steps) the undos live in memory only.
  // ERROR_SUCCESS or the Win32 code, and then nothing was made.
  [[nodiscard]] DWORD keep_record(const std::wstring& records_dir, std::wstring_view run_id,
                                  bool uninstall);

  // Registers the undo of a step that is about to run, writing it to the record first.
  // ERROR_SUCCESS, or the Win32 code when the record could not be written: the step must then
  // not run. Several steps that run together write theirs with Flush::with_next, and the record
  // reaches the disk with flush_record() (or the next flushed undo) before the steps.
  [[nodiscard]] DWORD on_failure(Undo undo, Flush flush = Flush::now);
  [[nodiscard]] DWORD on_failure(Undo::Kind kind, const std::wstring& path,
                                 const std::wstring& other = {}, Flush flush = Flush::now);
  [[nodiscard]] DWORD flush_record() {
    return on_disk_.is_open() ? on_disk_.flush() : ERROR_SUCCESS;
  }
  // Registers a file or folder of this run (a backup) that goes on commit; in the record too.
  [[nodiscard]] DWORD on_commit_remove(std::wstring path);
  // Names a file or folder of this run that its caller removes after the commit, in the record
  // only, so that the next run removes it where this one was killed first.
  [[nodiscard]] DWORD note_leftover(const std::wstring& path);

  // Runs the registered undos in reverse, once. Returns what it did.
  const RunChanges& roll_back();
  // Marks the record committed, dismisses the undos and removes the leftovers (those that cannot
  // go now are deferred). When the mark cannot be written the run is
  // rolled back instead and the Win32 code returned; record() then says what that did.
  [[nodiscard]] DWORD commit();

  const RunChanges& record() const { return record_; }

  // After the commit: leaves the record on disk for the cleanup after the setup, which removes
  // what it names that could not go now, and then the record. Its path (empty without one).
  std::wstring leave_record() noexcept { return on_disk_.is_open() ? on_disk_.leave() : L""; }

 private:
  std::vector<Undo> undos_;
  std::vector<std::wstring> leftovers_;
  RunChanges record_;
  RunRecord on_disk_;
  bool finished_ = false;
};

// Deletes a file or folder; where it still exists afterwards it goes to `deferred`.
void remove_or_defer(const std::wstring& path, std::vector<std::wstring>& deferred);

// A name for this run, unique among the runs of this machine: "<process id>-<count>-<ticks>". The
// run's leftovers carry it, so that no cleanup deletes another run's files.
std::wstring new_run_id();

}  // namespace setup
