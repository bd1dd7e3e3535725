// The run's transaction: its undo list, its leftovers and its record.
#include "install/transaction.h"

#include <windows.h>

#include <atomic>

#include "win/files.h"
#include "win/text.h"

namespace setup {
namespace {

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Transaction::~Transaction() {
  if (!finished_) {
    try {
      roll_back();
    } catch (...) {
      // Nothing more can be done while unwinding; the record on disk lets the next run finish.
      return;
    }
  }
  // What waits for the cleanup after the setup (a backup that another program holds) stays named
  // in the record: a cleanup that never comes leaves it to the next run, which finishes quietly.
  if (!record_.deferred.empty() && on_disk_.is_open()) {
    on_disk_.leave();
  } else {
    on_disk_.remove();
  }
}

DWORD Transaction::keep_record(const std::wstring& records_dir, std::wstring_view run_id,
                               bool uninstall) {
  return on_disk_.open(records_dir, run_id, uninstall);
}

DWORD Transaction::on_failure(Undo undo, Flush flush) {
  if (on_disk_.is_open()) {
    if (DWORD error = on_disk_.append(undo, flush)) return error;
  }
  undos_.push_back(std::move(undo));
  return ERROR_SUCCESS;
}

DWORD Transaction::on_failure(Undo::Kind kind, const std::wstring& path, const std::wstring& other,
                              Flush flush) {
  return on_failure({.kind = kind, .path = path, .other = other}, flush);
}

DWORD Transaction::note_leftover(const std::wstring& path) {
  if (!on_disk_.is_open()) return ERROR_SUCCESS;
  return on_disk_.append({.kind = Undo::Kind::leftover, .path = path});
}

DWORD Transaction::on_commit_remove(std::wstring path) {
  if (DWORD error = note_leftover(path)) return error;
  leftovers_.push_back(std::move(path));
  return ERROR_SUCCESS;
}

const RunChanges& Transaction::roll_back() {
  if (finished_) return record_;
  finished_ = true;
  for (auto undo = undos_.rbegin(); undo != undos_.rend(); ++undo) undo_step(*undo, record_);
  undos_.clear();
  return record_;
}

DWORD Transaction::commit() {
  if (finished_) return ERROR_SUCCESS;
  if (on_disk_.is_open()) {
    // Without the mark the next run would undo a run that said it was done: undo it now.
    if (DWORD error = on_disk_.append_committed()) {
      roll_back();
      return error;
    }
  }
  finished_ = true;
  undos_.clear();
  for (const std::wstring& path : leftovers_) remove_or_defer(path, record_.deferred);
  return ERROR_SUCCESS;
}

void remove_or_defer(const std::wstring& path, std::vector<std::wstring>& deferred) {
  if (win::is_directory(path)) {
    if (!win::remove_dir_if_exists(path)) deferred.push_back(path);
    return;
  }
  win::clear_read_only(path);
  if (!::DeleteFileW(path.c_str()) && exists(path)) deferred.push_back(path);
}

std::wstring new_run_id() {
  static std::atomic<uint32_t> runs{0};
  std::wstring id = win::decimal_text(::GetCurrentProcessId());
  for (uint64_t part : {uint64_t{++runs}, ::GetTickCount64()}) {
    id += L'-';
    id += win::decimal_text(static_cast<int64_t>(part));
  }
  return id;
}

}  // namespace setup
