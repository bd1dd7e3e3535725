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

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool starts_with_ci(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         win::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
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
  std::vector<std::wstring> extra;
  for (const win::StoredValue& value : win::ValueList(key->get())) {
    bool old = std::any_of(values.begin(), values.end(),
                           [&](const win::StoredValue& v) { return v.name == value.name; });
    if (!old) extra.push_back(value.name);
  }
  bool restored = true;
  for (const std::wstring& name : extra) {
    restored = win::delete_value(key->get(), name) == ERROR_SUCCESS && restored;
  }
  for (const win::StoredValue& value : values) {
    restored = win::set_stored_value(key->get(), value) == ERROR_SUCCESS && restored;
  }
  return restored;
}

bool delete_entry() {
  LSTATUS status = win::delete_key_tree(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool delete_file(const std::wstring& path) { return ::DeleteFileW(path.c_str()) || !exists(path); }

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

bool is_leftover_name(std::wstring_view name) {
  if (starts_with_ci(name, STAGING_PREFIX)) return true;
  if (!win::equals_ascii_ci(file_extension(name), L"exe")) return false;
  return starts_with_ci(name, L"vorlen.old") || starts_with_ci(name, L"uninstall.old");
}

void remove_earlier_leftovers(std::wstring_view install_dir) {
  auto entries = win::list_entries(install_dir);
  if (!entries) return;
  std::vector<std::wstring> ignored;
  for (const win::FolderEntry& entry : *entries) {
    if (is_leftover_name(entry.name)) remove_or_defer(join_path(install_dir, entry.name), ignored);
  }
}

void undo_step(const Undo& undo, RunChanges& record) {
  using Kind = Undo::Kind;
  auto note = [&](std::string_view key) { record.changed.push_back(make_item(key, undo.path)); };
  switch (undo.kind) {
    case Kind::remove_new_folder:
      if (!win::remove_dir_if_exists(undo.path)) note(item::NEW_FOLDER);
      break;
    case Kind::put_back_backup:
      if (!*undo.replaced) {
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
      if (write_back(undo.path, *undo.bytes)) {
        record.put_back.push_back(make_item(item::SHORTCUTS_BACK, undo.path));
      } else {
        note(item::SHORTCUT_NOT_BACK);
      }
      break;
    case Kind::note_no_autostart: record.changed.push_back(make_item(item::NO_AUTOSTART)); break;
    case Kind::move_back:
      if (win::rename_entry(undo.other, undo.path) != ERROR_SUCCESS) {
        record.not_put_back.push_back(undo.path);
      }
      break;
    case Kind::make_folder_again:
      if (!::CreateDirectoryW(undo.path.c_str(), nullptr) && !win::is_directory(undo.path)) {
        record.not_put_back.push_back(undo.path);
      }
      break;
    case Kind::remove_staging:
      // What could not go back stays in the staging folder, which is then said, not deleted.
      if (!record.not_put_back.empty()) {
        note(item::NEW_FOLDER);
      } else if (!win::remove_dir_if_exists(undo.path)) {
        record.deferred.push_back(undo.path);
      }
      break;
  }
}

void note_new_folder(Transaction& transaction, const std::wstring& folder) {
  if (exists(folder)) return;
  transaction.on_failure(Undo::Kind::remove_new_folder, folder);
}

Result<> keep_file(Transaction& transaction, const std::wstring& file, const std::wstring& run_id,
                   const bool& replaced) {
  if (!exists(file)) return {};
  std::wstring backup = backup_path(file, run_id);
  if (DWORD error = win::keep_backup(file, backup)) {
    return step_failure(SetupError::io(error), FailedStep::backup, file);
  }
  transaction.on_commit_remove(backup);
  transaction.on_failure(
      {.kind = Undo::Kind::put_back_backup, .path = file, .other = backup, .replaced = &replaced});
  return {};
}

void note_new_file(Transaction& transaction, const std::wstring& file) {
  transaction.on_failure(Undo::Kind::delete_new_file, file);
}

void keep_shortcut(Transaction& transaction, const std::wstring& link) {
  std::optional<std::string> bytes = win::try_read_file(link, LARGEST_SHORTCUT);
  // A shortcut that cannot be read cannot be written either: the run leaves it as it is.
  if (!bytes && exists(link)) return;
  transaction.on_failure(
      {.kind = Undo::Kind::put_back_shortcut, .path = link, .bytes = std::move(bytes)});
}

void keep_entry(Transaction& transaction) {
  transaction.on_failure({.kind = Undo::Kind::put_back_entry, .values = read_entry()});
}

bool write_back(const std::wstring& path, const std::string& bytes) {
  auto file = win::AtomicFile::create(path, path + L".new", win::PartialFile::deleted);
  if (!file) return false;
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return file->write(data) == ERROR_SUCCESS && file->commit() == ERROR_SUCCESS;
}

}  // namespace setup
