// The uninstall pipeline, and the removal of the values that start Vorlen at sign-in.
#include "uninstall/uninstall.h"

#include <windows.h>

#include <vector>

#include "core/paths.h"
#include "install/failure_text.h"
#include "install/layout.h"
#include "install/progress.h"
#include "install/shortcuts.h"
#include "processes/processes.h"
#include "uninstall/deferred_removal.h"
#include "uninstall/startup_approved.h"
#include "uninstall/user_data.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

bool is_valid_utf16(std::wstring_view text) { return win::display_form(text) == text; }

void delete_file_if_any(const std::wstring& path) { ::DeleteFileW(path.c_str()); }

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

// A shortcut as it was before the run deleted it, so that a failed run can put it back.
struct SavedShortcut {
  std::wstring path;
  std::string bytes;
};

constexpr uint64_t LARGEST_SHORTCUT = 1024 * 1024;

// Reads each shortcut that exists, then deletes it.
std::vector<SavedShortcut> remove_shortcuts(const InstallLayout& layout) {
  std::vector<std::wstring> links = {start_menu_shortcut_path(layout.start_menu_dir)};
  if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout))
    links.push_back(*desktop);
  std::vector<SavedShortcut> saved;
  for (const std::wstring& link : links) {
    if (std::optional<std::string> bytes = win::try_read_file(link, LARGEST_SHORTCUT)) {
      saved.push_back({link, std::move(*bytes)});
    }
    delete_file_if_any(link);
  }
  return saved;
}

bool put_back(const SavedShortcut& shortcut) {
  auto file =
      win::AtomicFile::create(shortcut.path, shortcut.path + L".new", win::PartialFile::deleted);
  if (!file) return false;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(shortcut.bytes.data()),
                                 shortcut.bytes.size());
  return file->write(bytes) == ERROR_SUCCESS && file->commit() == ERROR_SUCCESS;
}

// What a failed removal of the program files leaves: the shortcuts put back, and what went for
// good.
std::vector<FailureItem> after_failed_removal(const std::vector<SavedShortcut>& shortcuts,
                                              size_t removed_autostart) {
  std::vector<FailureItem> after;
  for (const SavedShortcut& shortcut : shortcuts) {
    if (!put_back(shortcut)) after.push_back(make_item(item::SHORTCUT_NOT_BACK, shortcut.path));
  }
  if (!shortcuts.empty() && after.empty()) after.push_back(make_item(item::SHORTCUTS_BACK));
  if (removed_autostart > 0) after.push_back(make_item(item::NO_AUTOSTART));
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
  emit_progress(app, 5, run_steps::CLOSING);
  CloseReport closed = close_running_vorlen_reporting(
      join_path(layout.install_dir, MAIN_BINARY_NAME), UNINSTALL_GRACE_PERIOD, options.force_close);
  report.closing = std::move(closed.findings);
  if (closed.outcome == CloseOutcome::still_running) {
    report.result = SetupError::vorlen_running();
    return report;
  }

  emit_progress(app, 20, run_steps::REMOVING_SHORTCUTS);
  const std::vector<SavedShortcut> shortcuts = remove_shortcuts(layout);
  const size_t removed_autostart = remove_autostart_entries(layout.install_dir);

  // The uninstaller goes last, after the entry, so that an entry never names a deleted one.
  emit_progress(app, 40, run_steps::REMOVING_PROGRAM);
  const std::wstring last_file = last_program_file(layout.install_dir, options.waiting_uninstaller);
  if (auto removed = win::remove_contents_except(layout.install_dir, last_file); !removed) {
    keep_uninstaller(layout.install_dir);
    report.result =
        followed_by_after_removal(step_failure(SetupError::io(removed.error().code),
                                               FailedStep::removal, removed.error().path),
                                  after_failed_removal(shortcuts, removed_autostart));
    return report;
  }
  delete_tree(UNINSTALL_KEY_PATH);
  delete_tree(PRODUCT_KEY_PATH);
  std::vector<std::wstring>& deferred = report.pending_removals;
  if (!remove_install_dir(layout.install_dir, options.waiting_uninstaller, deferred)) {
    deferred.emplace_back(layout.install_dir);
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
