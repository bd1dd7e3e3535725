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
  if (!finished_) roll_back();
}

void Transaction::on_failure(Undo undo) { undos_.push_back(std::move(undo)); }

void Transaction::on_failure(Undo::Kind kind, const std::wstring& path, const std::wstring& other) {
  undos_.push_back({.kind = kind, .path = path, .other = other});
}

void Transaction::on_commit_remove(std::wstring path) { leftovers_.push_back(std::move(path)); }

void Transaction::defer(std::wstring path) { record_.deferred.push_back(std::move(path)); }

const RunChanges& Transaction::roll_back() {
  if (finished_) return record_;
  finished_ = true;
  for (auto undo = undos_.rbegin(); undo != undos_.rend(); ++undo) undo_step(*undo, record_);
  undos_.clear();
  return record_;
}

const RunChanges& Transaction::commit() {
  if (finished_) return record_;
  finished_ = true;
  undos_.clear();
  for (const std::wstring& path : leftovers_) remove_or_defer(path, record_.deferred);
  return record_;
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
