// The uninstall pipeline, and the removal of the values that start Vorlen at sign-in.
#include "uninstall/uninstall.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/paths.h"
#include "install/failure_text.h"
#include "install/install.h"
#include "install/layout.h"
#include "install/progress.h"
#include "install/rollback.h"
#include "install/run_record.h"
#include "install/shortcuts.h"
#include "processes/processes.h"
#include "uninstall/deferred_removal.h"
#include "uninstall/startup_approved.h"
#include "uninstall/user_data.h"
#include "win/files.h"
#include "win/log_file.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

bool is_valid_utf16(std::wstring_view text) { return win::display_form(text) == text; }

void delete_tree(std::wstring_view key_path) { win::delete_key_tree(HKEY_CURRENT_USER, key_path); }

// After a failed removal of the program files the uninstall entry stays, so it must still
// start something: where the uninstaller is missing (a damaged install), the running program, a
// copy of the uninstaller, takes its place. Best effort; the run's own error is what counts.
void keep_uninstaller(const std::wstring& install_dir) {
  const std::wstring uninstaller = join_path(install_dir, UNINSTALLER_FILE_NAME);
  if (!win::is_directory(install_dir)) return;
  if (::GetFileAttributesW(uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  std::optional<std::wstring> own = win::try_module_path();
  if (!own) return;
  uint64_t size = 0;
  static_cast<void>(win::replace_with_copy(*own, uninstaller, size));
}

// Deletes each shortcut that exists, the bytes of all of them first in the run's record (one
// flush) to be written back if the run fails. Appends to `held` the shortcuts that could not be
// deleted (they stay without an error). The record's error, and then `failed` names the shortcut
// it was about, and none was deleted.
DWORD remove_shortcuts(const InstallLayout& layout, Transaction& transaction,
                       std::vector<std::wstring>& held, std::wstring& failed) {
  std::vector<std::wstring> links = {start_menu_shortcut_path(layout.start_menu_dir)};
  if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout))
    links.push_back(*desktop);
  for (const std::wstring& link : links) {
    std::optional<std::string> bytes = win::try_read_file(link, LARGEST_SHORTCUT);
    if (!bytes) continue;
    failed = link;
    if (DWORD error = transaction.on_failure(
            {.kind = Undo::Kind::restore_shortcut, .path = link, .bytes = std::move(bytes)},
            Flush::with_next)) {
      return error;
    }
  }
  if (DWORD error = transaction.flush_record()) return error;
  for (const std::wstring& link : links) {
    if (!::DeleteFileW(link.c_str()) &&
        ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
      held.push_back(link);
    }
  }
  return ERROR_SUCCESS;
}

// Says on standard error and in the log that `what` (a shortcut, the uninstaller) waits for the
// cleanup after the setup.
void note_in_use(std::string_view what, const std::wstring& path) {
  win::note_line(std::string(what) + win::to_utf8(path) +
                 " is in use; it is deleted after the setup ends.");
}

// A shortcut that could not be deleted is not forgotten: once the run has succeeded it goes to
// the cleanup after the setup (unless Vorlen is installed again by then), and the standard error
// and the log name it.
void defer_held_shortcuts(const std::vector<std::wstring>& held, const std::wstring& program,
                          std::vector<std::wstring>& deferred) {
  for (const std::wstring& link : held) {
    if (::DeleteFileW(link.c_str()) ||
        ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
      continue;
    deferred.push_back(unless_installed(link, program));
    note_in_use("The shortcut ", link);
  }
}

// Deletes the uninstall entry, its values first in the run's record to be written back if the
// run fails. The record's error, and then the entry stays.
DWORD remove_entry(Transaction& transaction) {
  if (DWORD error = keep_entry(transaction)) return error;
  delete_tree(UNINSTALL_KEY_PATH);
  return ERROR_SUCCESS;
}

// Moves the entry `name` of `from` into `to`. A folder's files move one by one and then the
// emptied folder goes, so that a held file anywhere refuses its own move; a link is moved as it
// is and never entered. On failure the Win32 code, and `failed` names the entry that could not
// be moved. A failed run moves everything back (Undo::Kind::put_back_staged).
DWORD stage_entry(const std::wstring& from, const std::wstring& to, const win::FolderEntry& entry,
                  std::wstring& failed) {
  const std::wstring source = join_path(from, entry.name);
  const std::wstring target = join_path(to, entry.name);
  failed = source;
  if (!entry.is_folder()) return win::rename_entry(source, target);
  auto inner = win::list_entries(source);
  if (!inner) return inner.error();
  if (!::CreateDirectoryW(target.c_str(), nullptr)) return ::GetLastError();
  for (const win::FolderEntry& child : *inner) {
    if (DWORD error = stage_entry(source, target, child, failed)) return error;
  }
  failed = source;
  if (!::RemoveDirectoryW(source.c_str())) return ::GetLastError();
  return ERROR_SUCCESS;
}

// Sets the program files aside before anything is deleted: the install folder's content moves
// into the run's staging folder on the same volume, the program and then the uninstaller last. A
// file held without delete sharing refuses its move before anything is lost. The entry goes just
// before the uninstaller. The waiting uninstaller is moved where it lets itself be, and
// otherwise left to the cleanup (`waiting_staged` says which). On failure the Win32 code and,
// in `failed`, the entry.
DWORD stage_program_files(const std::wstring& install_dir, const std::wstring& staging,
                          const std::wstring& waiting, Transaction& transaction,
                          std::wstring& failed, bool& waiting_staged) {
  failed = install_dir;
  DWORD attributes = ::GetFileAttributesW(install_dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  auto entries = win::list_entries(install_dir);
  if (!entries) return entries.error();
  failed = staging;
  // Both lines reach the disk together, with the second, before the staging folder is made.
  if (DWORD error = transaction.on_failure(Undo::Kind::put_back_staged, staging, install_dir,
                                           Flush::with_next)) {
    return error;
  }
  if (DWORD error = transaction.note_leftover(staging)) return error;
  if (!::CreateDirectoryW(staging.c_str(), nullptr)) return ::GetLastError();

  // The program and the uninstaller go last, in that order; the waiting uninstaller after all.
  auto rank = [&](const win::FolderEntry& entry) {
    auto is = [&](std::wstring_view name) { return win::equals_ascii_ci(entry.name, name); };
    if (is(file_name(staging))) return -1;
    if (!waiting.empty() && is(waiting)) return 3;
    if (is(UNINSTALLER_FILE_NAME)) return 2;
    return is(MAIN_BINARY_NAME) ? 1 : 0;
  };
  for (int place = 0; place <= 3; ++place) {
    // The entry goes just before the uninstaller, so that a run killed at any moment never
    // leaves an entry naming a missing uninstaller; a failed move writes it back.
    if (place == 2) {
      if (DWORD error = remove_entry(transaction)) return error;
    }
    for (const win::FolderEntry& entry : *entries) {
      if (rank(entry) != place) continue;
      DWORD error = stage_entry(install_dir, staging, entry, failed);
      // A running program may refuse to move; it then stays for the cleanup after it has ended.
      if (error != ERROR_SUCCESS && place < 3) return error;
      if (place == 3) waiting_staged = error == ERROR_SUCCESS;
    }
  }
  return ERROR_SUCCESS;
}

// Removes the staging folder after the commit, all but the waiting uninstaller's image, which
// its own process still runs: it is not tried (it could only fail) and goes to the cleanup with
// the emptied folders. Everything else that cannot go now is deferred with the folder.
void remove_staging(const std::wstring& staging, const std::wstring& waiting, bool waiting_staged,
                    std::vector<std::wstring>& deferred) {
  if (!waiting_staged) {
    if (!win::remove_dir_if_exists(staging)) deferred.push_back(staging);
    return;
  }
  if (!win::remove_contents_except(staging, waiting)) {
    deferred.push_back(staging);
    return;
  }
  deferred.push_back(join_path(staging, waiting));
  deferred.push_back(emptied_folder(staging));
}

// The sentences after a failed removal, from the run's record: the shortcuts that could not be
// put back, or that all were, then what went for good.
std::vector<FailureItem> after_failed_removal(const RunChanges& record) {
  std::vector<FailureItem> after;
  for (const FailureItem& changed : record.changed) {
    if (changed.key == item::SHORTCUT_NOT_BACK) after.push_back(changed);
  }
  if (!record.put_back.empty() && after.empty()) after.push_back(make_item(item::SHORTCUTS_BACK));
  for (const FailureItem& changed : record.changed) {
    if (changed.key != item::SHORTCUT_NOT_BACK) after.push_back(changed);
  }
  return after;
}

}  // namespace

size_t remove_autostart_entries(std::wstring_view install_dir) {
  auto key = win::open_key(HKEY_CURRENT_USER, RUN_KEY_PATH, win::KeyAccess::read_write);
  if (!key) return 0;
  const std::wstring search =
      win::ascii_lower(win::display_form(join_path(install_dir, MAIN_BINARY_NAME)));

  // Names first, deletions after the listing: deleting while listing shifts the indexes.
  std::vector<std::wstring> matching;
  for (const win::StoredValue& value : win::ValueList(key->get())) {
    if (!is_valid_utf16(value.name)) continue;
    std::optional<std::wstring> text = win::registry_string(value.type, value.data);
    if (!text) continue;
    if (win::ascii_lower(win::display_form(*text)).find(search) != std::wstring::npos) {
      matching.push_back(value.name);
    }
  }
  std::vector<std::wstring> removed;
  for (const std::wstring& value_name : matching) {
    if (win::delete_value(key->get(), value_name) == ERROR_SUCCESS) {
      removed.push_back(value_name);
    }
  }
  remove_startup_approvals(removed);
  return removed.size();
}

RunReport run_uninstall(ShellHandle& app, const UninstallOptions& options) {
  Result<InstallLayout> resolved = resolve_layout();
  if (!resolved) return resolved.error();
  const InstallLayout& layout = *resolved;
  // Taken before anything is deleted, so that removing the settings cannot change the folder.
  const std::wstring clips_dir = resolve_clips_dir(
      join_path(layout.settings_dir, SETTINGS_FILE_NAME), layout.default_clips_dir);

  RunReport report;
  if (!close_vorlen_step(app, layout, 5, UNINSTALL_GRACE_PERIOD, options.force_close, report)) {
    return report;
  }

  Transaction transaction;
  const std::wstring run_id = new_run_id();
  const std::wstring staging = staging_path(layout.install_dir, run_id);
  const std::wstring waiting =
      waiting_uninstaller_name(layout.install_dir, options.waiting_uninstaller)
          .value_or(std::wstring());
  std::wstring failed = layout.install_dir;
  bool waiting_staged = false;
  DWORD error = transaction.keep_record(records_dir(layout.install_dir), run_id, true);
  emit_progress(app, 20, run_steps::REMOVING_SHORTCUTS);
  std::vector<std::wstring> held_shortcuts;
  if (error == ERROR_SUCCESS) error = remove_shortcuts(layout, transaction, held_shortcuts, failed);
  if (error == ERROR_SUCCESS && remove_autostart_entries(layout.install_dir) > 0) {
    static_cast<void>(transaction.on_failure(Undo::Kind::note_no_autostart, {}));
  }

  // The entry goes only once the program is set aside, so that it never names a deleted
  // program; a failed move puts everything back.
  emit_progress(app, 40, run_steps::REMOVING_PROGRAM);
  if (error == ERROR_SUCCESS) {
    error = stage_program_files(layout.install_dir, staging, waiting, transaction, failed,
                                waiting_staged);
  }
  if (error == ERROR_SUCCESS) error = transaction.commit();
  if (error != ERROR_SUCCESS) {
    const RunChanges& record = transaction.roll_back();
    keep_uninstaller(layout.install_dir);
    report.pending_removals = record.deferred;
    report.result =
        followed_by_after_removal(step_failure(SetupError::io(error), FailedStep::removal, failed),
                                  after_failed_removal(record));
    return report;
  }
  delete_tree(UNINSTALL_KEY_PATH);  // an install folder that was not there kept it so far
  delete_tree(PRODUCT_KEY_PATH);
  std::vector<std::wstring>& deferred = report.pending_removals;
  deferred = transaction.record().deferred;
  defer_held_shortcuts(held_shortcuts, join_path(layout.install_dir, MAIN_BINARY_NAME), deferred);
  if (win::is_directory(staging)) remove_staging(staging, waiting, waiting_staged, deferred);
  const std::wstring waiting_path = join_path(layout.install_dir, waiting);
  if (!waiting.empty() && !waiting_staged &&
      ::GetFileAttributesW(waiting_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    note_in_use("The uninstaller ", waiting_path);
  }
  if (win::is_directory(staging)) {
    // Left to the cleanup above; the install folder goes after it, and the record goes once the
    // staging folder is gone: a cleanup that never ran leaves it to the next run.
    deferred.push_back(emptied_folder(layout.install_dir));
    if (std::wstring record = transaction.leave_record(); !record.empty()) {
      deferred.push_back(unless_installed(record, staging));
      deferred.push_back(emptied_folder(records_dir(layout.install_dir)));
    }
  } else if (!remove_install_dir(layout.install_dir, options.waiting_uninstaller, deferred)) {
    // What is left is the staging folder, deferred above, and the waiting uninstaller.
    if (!waiting.empty()) {
      deferred.push_back(
          unless_installed(waiting_path, join_path(layout.install_dir, MAIN_BINARY_NAME)));
    }
    deferred.push_back(emptied_folder(layout.install_dir));
  }
  remove_dir_or_defer(layout.local_data_dir, deferred);

  if (options.remove_clips) {
    emit_progress(app, 70, run_steps::REMOVING_CLIPS);
    remove_clips(clips_dir);
  }
  if (options.remove_settings) {
    emit_progress(app, 90, run_steps::REMOVING_SETTINGS);
    remove_dir_or_defer(layout.settings_dir, deferred);
  }

  emit_progress(app, 100, run_steps::DONE);
  return report;
}

}  // namespace setup
