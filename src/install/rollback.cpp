// The undos of the install steps: backups of the program, the uninstaller, the shortcuts and the
// uninstall entry, and putting them back.
#include "install/rollback.h"

#include <windows.h>

#include <algorithm>

#include "core/paths.h"
#include "install/failure_text.h"
#include "install/layout.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace setup {
namespace {

constexpr std::wstring_view STAGING_PREFIX = L"vorlen-removed-";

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

bool delete_file(const std::wstring& path) { return ::DeleteFileW(path.c_str()) || !exists(path); }

// Whether both paths name one file (a backup that is still the file's other name).
bool same_file(const std::wstring& a, const std::wstring& b) {
  std::optional<win::FileIdentity> first = win::try_identity(a);
  std::optional<win::FileIdentity> second = win::try_identity(b);
  return first && second && *first == *second;
}

// Moves what the staging folder `from` holds back into `to`, folder by folder, leaving in place
// what is already back; what cannot move back is appended to `not_put_back`.
void move_back_all(const std::wstring& from, const std::wstring& to,
                   std::vector<std::wstring>& not_put_back) {
  auto entries = win::list_entries(from);
  if (!entries) return;
  for (const win::FolderEntry& entry : *entries) {
    const std::wstring source = join_path(from, entry.name);
    const std::wstring target = join_path(to, entry.name);
    if (!entry.is_folder()) {
      if (win::rename_entry(source, target) != ERROR_SUCCESS) not_put_back.push_back(target);
      continue;
    }
    if (!::CreateDirectoryW(target.c_str(), nullptr) && !win::is_directory(target)) {
      not_put_back.push_back(target);
      continue;
    }
    move_back_all(source, target, not_put_back);
    ::RemoveDirectoryW(source.c_str());
  }
}

}  // namespace

std::wstring backup_path(std::wstring_view file, std::wstring_view run_id) {
  std::wstring_view extension = file_extension(file);
  std::wstring path(file.substr(0, file.size() - extension.size()));
  if (extension.empty()) path += L'.';
  path += L"old-";
  path += run_id;
  path += L'.';
  path += extension.empty() ? std::wstring_view(L"exe") : extension;
  return path;
}

std::wstring staging_path(std::wstring_view install_dir, std::wstring_view run_id) {
  return join_path(install_dir, std::wstring(STAGING_PREFIX) + std::wstring(run_id));
}

void undo_step(const Undo& undo, RunChanges& record) {
  using Kind = Undo::Kind;
  auto note = [&](std::string_view key) { record.changed.push_back(make_item(key, undo.path)); };
  switch (undo.kind) {
    case Kind::remove_new_folder:
      // Emptied by the undos before this one; anything else in it is not the run's.
      if (!::RemoveDirectoryW(undo.path.c_str()) && exists(undo.path)) note(item::NEW_FOLDER);
      break;
    case Kind::put_back_backup:
      if (!exists(undo.other)) break;  // never made, or already put back
      if (same_file(undo.path, undo.other)) {
        // The file itself is the backup's other name: only the name goes.
        if (!delete_file(undo.other)) record.deferred.push_back(undo.other);
      } else if (win::restore_backup(undo.other, undo.path) != ERROR_SUCCESS) {
        record.changed.push_back(make_item(item::NEW_VERSION, undo.path, undo.other));
      }
      break;
    case Kind::delete_new_file:
      if (!delete_file(undo.path)) note(item::NEW_FILE);
      break;
    case Kind::put_back_shortcut:
      if (!(undo.bytes ? write_back(undo.path, *undo.bytes) : delete_file(undo.path))) {
        note(item::NEW_SHORTCUT);
      }
      break;
    case Kind::put_back_entry:
      if (!(undo.values ? restore_entry(*undo.values) : delete_entry())) note(item::ENTRY);
      break;
    case Kind::restore_shortcut:
      if (write_back(undo.path, undo.bytes.value_or(std::string()))) {
        record.put_back.push_back(make_item(item::SHORTCUTS_BACK, undo.path));
      } else {
        note(item::SHORTCUT_NOT_BACK);
      }
      break;
    case Kind::note_no_autostart: record.changed.push_back(make_item(item::NO_AUTOSTART)); break;
    case Kind::put_back_staged: {
      const size_t before = record.not_put_back.size();
      move_back_all(undo.path, undo.other, record.not_put_back);
      // What could not go back stays in the staging folder, which is then said, not deleted.
      if (record.not_put_back.size() != before) {
        note(item::NEW_FOLDER);
      } else if (!win::remove_dir_if_exists(undo.path)) {
        record.deferred.push_back(undo.path);
      }
      break;
    }
    case Kind::leftover: break;  // goes only once the run has committed
  }
}

void finish_step(const Undo& undo, bool uninstall, std::vector<std::wstring>& deferred) {
  using Kind = Undo::Kind;
  if (undo.kind == Kind::leftover) return remove_or_defer(undo.path, deferred);
  if (!uninstall) return;
  switch (undo.kind) {
    case Kind::restore_shortcut:
      if (!delete_file(undo.path)) deferred.push_back(undo.path);
      break;
    case Kind::put_back_entry: delete_entry(); break;
    case Kind::put_back_staged:
      // The install folder, once its content and the staging folder are gone.
      ::RemoveDirectoryW(undo.other.c_str());
      break;
    default: break;
  }
}

DWORD note_new_folder(Transaction& transaction, const std::wstring& folder) {
  if (exists(folder)) return ERROR_SUCCESS;
  return transaction.on_failure(Undo::Kind::remove_new_folder, folder);
}

Result<> keep_file(Transaction& transaction, const std::wstring& file, const std::wstring& run_id) {
  if (!exists(file)) return {};
  std::wstring backup = backup_path(file, run_id);
  DWORD error = transaction.on_failure(Undo::Kind::put_back_backup, file, backup);
  if (error == ERROR_SUCCESS) error = transaction.on_commit_remove(backup);
  if (error == ERROR_SUCCESS) error = win::keep_backup(file, backup);
  if (error != ERROR_SUCCESS) return step_failure(SetupError::io(error), FailedStep::backup, file);
  return {};
}

DWORD note_new_file(Transaction& transaction, const std::wstring& file) {
  return transaction.on_failure(Undo::Kind::delete_new_file, file);
}

DWORD keep_shortcut(Transaction& transaction, const std::wstring& link) {
  std::optional<std::string> bytes = win::try_read_file(link, LARGEST_SHORTCUT);
  // A shortcut that cannot be read cannot be written either: the run leaves it as it is.
  if (!bytes && exists(link)) return ERROR_SUCCESS;
  return transaction.on_failure(
      {.kind = Undo::Kind::put_back_shortcut, .path = link, .bytes = std::move(bytes)});
}

DWORD keep_entry(Transaction& transaction) {
  return transaction.on_failure({.kind = Undo::Kind::put_back_entry, .values = read_entry()});
}

bool write_back(const std::wstring& path, const std::string& bytes) {
  auto file = win::AtomicFile::create(path, path + L".new", win::PartialFile::deleted);
  if (!file) return false;
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return file->write(data) == ERROR_SUCCESS && file->commit() == ERROR_SUCCESS;
}

}  // namespace setup
