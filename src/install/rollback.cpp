// Backups of the program, the uninstaller and the uninstall entry, and putting them back.
#include "install/rollback.h"

#include <windows.h>

#include <algorithm>

#include "core/paths.h"
#include "install/failure_text.h"
#include "win/files.h"

namespace setup {
namespace {

// Keeps enough of the previous install to undo a failed run. take() records the registry values
// and whether the folder was there, and keep_files() must fill files_ before note_written() can
// match anything. The note calls mark what the run touched, and roll_back() picks its steps from
// those marks and the recorded state, while discard() drops the backups after a success. Both find
// a backup by calling backup_path() again, so that function alone ties a file to its backup.
bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::vector<win::StoredValue>> read_entry() {
  auto key = win::open_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH, win::KeyAccess::read);
  if (!key) return std::nullopt;
  std::vector<win::StoredValue> values;
  for (const win::StoredValue& value : win::ValueList(key->get())) values.push_back(value);
  return values;
}

// Makes the entry's values exactly `values` again: the run's extra values go, the old ones are
// written back with their type and bytes.
bool restore_entry(const std::vector<win::StoredValue>& values) {
  auto key = win::create_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);
  if (!key) return false;
  // Names are gathered first and deleted afterwards, because deleting registry values during an
  // enumeration shifts the indexes and can skip some.
  std::vector<std::wstring> extra;
  for (const win::StoredValue& value : win::ValueList(key->get())) {
    bool old = std::any_of(values.begin(), values.end(),
                           [&](const win::StoredValue& v) { return v.name == value.name; });
    if (!old) extra.push_back(value.name);
  }
  bool restored = true;
  for (const std::wstring& name : extra) {
    // The call stands left of && so that it still runs after an earlier failure; one stubborn
    // value does not stop the rest.
    restored = win::delete_value(key->get(), name) == ERROR_SUCCESS && restored;
  }
  for (const win::StoredValue& value : values) {
    restored = win::set_stored_value(key->get(), value) == ERROR_SUCCESS && restored;
  }
  return restored;
}

bool delete_entry() {
  LSTATUS status = win::delete_key_tree(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);
  // A missing key counts as done: note_entry() comes before the write, so the run may have failed
  // before the key was made.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::wstring backup_path(std::wstring_view file) {
  std::wstring_view extension = file_extension(file);
  std::wstring path(file.substr(0, file.size() - extension.size()));
  // The cut above keeps the dot of an existing extension, so one is added only without it:
  // vorlen.exe gives "vorlen." + "old." + "exe", and a bare "tool" gives tool.old.exe.
  if (extension.empty()) path += L'.';
  path += L"old.";
  path += extension.empty() ? std::wstring_view(L"exe") : extension;
  return path;
}

InstallBackup InstallBackup::take(const InstallLayout& layout) {
  InstallBackup backup;
  backup.install_dir_ = layout.install_dir;
  backup.install_dir_existed_ = exists(layout.install_dir);
  backup.entry_ = read_entry();
  return backup;
}

Result<> InstallBackup::keep_files() {
  for (std::wstring_view name : {MAIN_BINARY_NAME, UNINSTALLER_FILE_NAME}) {
    KeptFile file{join_path(install_dir_, name)};
    if (exists(file.path)) {
      if (DWORD error = win::keep_backup(file.path, backup_path(file.path))) {
        return step_failure(SetupError::io(error), FailedStep::backup, file.path);
      }
      file.existed = true;
    } else {
      // What a killed run kept of a program that is gone since.
      ::DeleteFileW(backup_path(file.path).c_str());
    }
    // Reached only when the backup worked, so a file whose backup failed is not in files_ and
    // roll_back() leaves it alone.
    files_.push_back(std::move(file));
  }
  return {};
}

void InstallBackup::note_shortcut(const std::wstring& link) {
  // Must run before the link is written: a link already on disk is taken as an earlier one and
  // survives a rollback.
  if (!exists(link)) new_shortcuts_.push_back(link);
}

void InstallBackup::note_written(const std::wstring& file) {
  for (KeptFile& kept : files_) {
    // An exact text match, so `file` must be spelled as join_path() built it in keep_files().
    if (kept.path == file) kept.written = true;
  }
}

void InstallBackup::note_entry() { entry_written_ = true; }

std::vector<FailureItem> InstallBackup::roll_back(std::vector<std::wstring>& deferred) {
  std::vector<FailureItem> left;
  if (entry_written_) {
    bool restored = entry_ ? restore_entry(*entry_) : delete_entry();
    if (!restored) left.push_back(make_item(item::ENTRY));
  }
  for (const std::wstring& link : new_shortcuts_) {
    if (!::DeleteFileW(link.c_str()) && exists(link))
      left.push_back(make_item(item::NEW_SHORTCUT, link));
  }
  for (const KeptFile& file : files_) {
    const std::wstring backup = backup_path(file.path);
    if (file.existed && file.written) {
      if (win::restore_backup(backup, file.path) != ERROR_SUCCESS) {
        left.push_back(make_item(item::NEW_VERSION, file.path, backup));
      }
    } else if (file.existed) {
      // A file that the run never replaced is the backup's other name: only the name goes.
      if (!::DeleteFileW(backup.c_str()) && exists(backup)) deferred.push_back(backup);
    } else if (file.written && !::DeleteFileW(file.path.c_str()) && exists(file.path)) {
      left.push_back(make_item(item::NEW_FILE, file.path));
    }
  }
  // Comes after the loops, when the files that the run made have been deleted.
  if (!install_dir_existed_ && !win::remove_dir_if_exists(install_dir_)) {
    left.push_back(make_item(item::NEW_FOLDER, install_dir_));
  }
  return left;
}

void InstallBackup::discard(std::vector<std::wstring>& deferred) {
  for (const KeptFile& file : files_) {
    if (!file.existed) continue;
    const std::wstring backup = backup_path(file.path);
    win::clear_read_only(backup);
    if (!::DeleteFileW(backup.c_str()) && exists(backup)) deferred.push_back(backup);
  }
}

}  // namespace setup
