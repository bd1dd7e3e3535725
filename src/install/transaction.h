// One run as one transaction: each step that succeeds registers its undo; a failure runs the
// undos in reverse, a success dismisses them and removes the run's leftovers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/setup_error.h"
#include "win/registry.h"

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
// rollback.cpp), keeps the program small.
struct Undo {
  enum class Kind : uint8_t {
    remove_new_folder,  // path: a folder the run made
    put_back_backup,    // path: the file, other: its backup, replaced: whether it was written
    delete_new_file,    // path: a file the run made
    put_back_shortcut,  // path: the link; bytes: what it held (nothing: it was not there)
    put_back_entry,     // values: the entry's values (nothing: there was no entry)
    restore_shortcut,   // path, bytes: a shortcut the uninstall deleted
    note_no_autostart,  // the start-up values went for good
    move_back,          // path: where the entry was, other: where the run moved it
    make_folder_again,  // path: a folder the run emptied and removed, other: its staging copy
    remove_staging,     // path: the staging folder
  };
  Kind kind = Kind::note_no_autostart;
  std::wstring path = {};
  std::wstring other = {};
  std::optional<std::string> bytes = std::nullopt;
  std::optional<std::vector<win::StoredValue>> values = std::nullopt;
  const bool* replaced = nullptr;
};

// Runs one undo, noting in the record what it put back or could not.
void undo_step(const Undo& undo, RunChanges& record);

class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // A transaction that was neither committed nor rolled back is rolled back.
  ~Transaction();

  // Registers the undo of a step that has just succeeded.
  void on_failure(Undo undo);
  void on_failure(Undo::Kind kind, const std::wstring& path, const std::wstring& other = {});
  // Registers a file or folder of this run (a backup, a staging folder) that goes on commit.
  void on_commit_remove(std::wstring path);
  // Hands a path of this run to the cleanup after the setup, whatever the outcome.
  void defer(std::wstring path);

  // Runs the registered undos in reverse, once. Returns the record.
  const RunChanges& roll_back();
  // Dismisses the undos and removes the leftovers; those that cannot go now are deferred.
  const RunChanges& commit();

  const RunChanges& record() const { return record_; }

 private:
  std::vector<Undo> undos_;
  std::vector<std::wstring> leftovers_;
  RunChanges record_;
  bool finished_ = false;
};

// Deletes a file or folder; where it still exists afterwards it goes to `deferred`.
void remove_or_defer(const std::wstring& path, std::vector<std::wstring>& deferred);

// A name for this run, unique among the runs of this machine: "<process id>-<count>-<ticks>". The
// run's leftovers carry it, so that no cleanup deletes another run's files.
std::wstring new_run_id();

}  // namespace setup
