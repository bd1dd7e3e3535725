// The install pipeline: close Vorlen, then its steps (folder, program, uninstaller, shortcuts,
// entry) as one transaction, put back in reverse when a step fails.
#include "install/install.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "install/failure_text.h"
#include "install/layout.h"
#include "install/progress.h"
#include "install/registration.h"
#include "install/rollback.h"
#include "install/run_record.h"
#include "install/shortcuts.h"
#include "payload/payload.h"
#include "processes/processes.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

// Written as the program is: a killed run leaves the old uninstaller or the whole new one.
Result<uint64_t> copy_uninstaller(const std::wstring& destination) {
  // The uninstaller is a copy of the running setup itself, so its source is this process's own
  // executable.
  std::optional<std::wstring> own = win::try_module_path();
  // If Windows left no error code, ERROR_FILE_NOT_FOUND stands in, so that the failure does not
  // carry 0, the code of success.
  if (!own) return SetupError::io(::GetLastError() != 0 ? ::GetLastError() : ERROR_FILE_NOT_FOUND);
  uint64_t size = 0;
  if (DWORD error = win::replace_with_copy(*own, destination, size); error != ERROR_SUCCESS) {
    return SetupError::io(error);
  }
  return size;
}

// The first path of the install that Windows could not use (a program there could not be started
// and no shortcut could point at it), or nothing.
std::optional<std::wstring> too_long_path(const InstallLayout& layout, bool desktop_shortcut,
                                          std::wstring_view run_id) {
  // The check keeps the first path that is too long and ignores later ones. A path of 259
  // characters passes and one of 260 is refused. The temporary and backup names are tested as well
  // as the shortcuts, because they are longer than the uninstaller's final name and the run has to
  // be able to write them.
  std::optional<std::wstring> found;
  auto check = [&found](std::wstring path) {
    if (!found && path.size() > LONGEST_INSTALL_PATH) found = std::move(path);
  };
  check(join_path(layout.install_dir, std::wstring(UNINSTALLER_FILE_NAME) + L".new"));
  check(backup_path(join_path(layout.install_dir, UNINSTALLER_FILE_NAME), run_id));
  check(start_menu_shortcut_path(layout.start_menu_dir));
  // The desktop path counts only when that shortcut is wanted, so an unused long desktop path does
  // not refuse the install.
  if (desktop_shortcut) {
    if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout)) check(*desktop);
  }
  return found;
}

// Stands where other steps give a file path, so that a failure of the entry names the registry
// key.
std::wstring entry_name() { return L"HKEY_CURRENT_USER\\" + std::wstring(UNINSTALL_KEY_PATH); }

std::wstring program_of(const InstallRun& run) {
  return join_path(run.layout.install_dir, MAIN_BINARY_NAME);
}

// The run's record cannot take the step's undo: the step fails as it would, nothing changed.
Result<> unrecorded(DWORD error, FailedStep step, const std::wstring& file) {
  // Wraps the record's error like an ordinary failure of the step, so run_install handles both
  // alike.
  return step_failure(SetupError::io(error), step, file);
}

// The undo is noted before the folder is made, so that a creation that fails partway is already
// covered. The helpers return a Win32 code, where 0 means success and skips the branch.
Result<> make_folder(InstallRun& run) {
  if (DWORD error = note_new_folder(run.transaction, run.layout.install_dir)) {
    return unrecorded(error, FailedStep::folder, run.layout.install_dir);
  }
  if (auto made = win::create_dir_all(run.layout.install_dir); !made) {
    return step_failure(SetupError::io(made.error()), FailedStep::folder, run.layout.install_dir);
  }
  return {};
}

// Registers deleting the file's temporary copy (left by a run killed while writing it) and the
// file itself where there was none. Returns the record's error.
DWORD note_written_file(InstallRun& run, const std::wstring& file) {
  if (DWORD error = note_new_file(run.transaction, file + L".new")) return error;
  // A file that is already there is not noted as new, since the undo of a new file deletes it.
  if (::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
  return note_new_file(run.transaction, file);
}

// Keeps the previous program and uninstaller first, so that neither is ever lost.
Result<> write_program(InstallRun& run) {
  const std::wstring program = program_of(run);
  const std::wstring uninstaller = join_path(run.layout.install_dir, UNINSTALLER_FILE_NAME);
  if (Result<> kept = keep_file(run.transaction, program, run.run_id); !kept) return kept;
  if (Result<> kept = keep_file(run.transaction, uninstaller, run.run_id); !kept) return kept;
  if (DWORD error = note_written_file(run, program)) {
    return unrecorded(error, FailedStep::program, program);
  }
  // The payload's fraction is mapped to 10 to 80 percent: half written gives 10 + 70 * 0.5 = 45.
  // The uninstaller step goes on at 82, so the bar does not step back.
  Result<uint64_t> written = write_payload(program, [&run](double fraction) {
    emit_progress(run.app, 10 + 70 * fraction, run_steps::COPYING);
  });
  if (!written) {
    // A damaged payload is a fault of the setup's own data, not of the target file, so its error
    // passes unchanged instead of being led by a sentence about the program's path.
    if (is_damaged_payload(written.error())) return written.error();
    return step_failure(written.error(), FailedStep::program, program);
  }
  // The sum of program and uninstaller is what register_entry later passes on with the uninstall
  // entry, so both writing steps must come before it.
  run.written_bytes += *written;
  return {};
}

// Relies on write_program having kept the previous uninstaller; only the new file and its
// temporary copy are noted here.
Result<> write_uninstaller(InstallRun& run) {
  const std::wstring uninstaller = join_path(run.layout.install_dir, UNINSTALLER_FILE_NAME);
  emit_progress(run.app, 82, run_steps::ADDING_UNINSTALLER);
  if (DWORD error = note_written_file(run, uninstaller)) {
    return unrecorded(error, FailedStep::uninstaller, uninstaller);
  }
  Result<uint64_t> copied = copy_uninstaller(uninstaller);
  if (!copied) return step_failure(copied.error(), FailedStep::uninstaller, uninstaller);
  run.written_bytes += *copied;
  return {};
}

// The link's earlier state is kept before create_shortcut touches it, so that rolling back has
// something to return to.
Result<> make_shortcut(InstallRun& run, const std::wstring& link) {
  if (DWORD error = keep_shortcut(run.transaction, link)) {
    return unrecorded(error, FailedStep::shortcut, link);
  }
  if (Result<> made = create_shortcut(program_of(run), link); !made) {
    return step_failure(made.error(), FailedStep::shortcut, link);
  }
  return {};
}

Result<> make_shortcuts(InstallRun& run) {
  emit_progress(run.app, 88, run_steps::CREATING_SHORTCUTS);
  if (Result<> link = make_shortcut(run, start_menu_shortcut_path(run.layout.start_menu_dir));
      !link) {
    return link;
  }
  std::optional<std::wstring> desktop = desktop_shortcut_path(run.layout);
  // Having no desktop path, or not wanting the shortcut, is success: the start menu shortcut is
  // already made.
  if (!desktop || !run.options.desktop_shortcut) return {};
  return make_shortcut(run, *desktop);
}

// Comes last because it needs the final written_bytes, and keeps the old entry before the new
// values go in.
Result<> register_entry(InstallRun& run) {
  emit_progress(run.app, 95, run_steps::REGISTERING);
  if (DWORD error = keep_entry(run.transaction)) {
    return unrecorded(error, FailedStep::entry, entry_name());
  }
  if (Result<> entry = register_uninstall_entry(run.layout.install_dir,
                                                win::to_wide(run.app.version()), run.written_bytes);
      !entry) {
    return step_failure(entry.error(), FailedStep::entry, entry_name());
  }
  return {};
}

// The order is both the running order and that of InstallStep, whose values 2 to 6 are turned into
// indexes 0 to 4; change the two together. The table is not const, because
// install_step_for_testing hands out its slots.
InstallStepFunction steps[] = {make_folder, write_program, write_uninstaller, make_shortcuts,
                               register_entry};

}  // namespace

bool close_vorlen_step(ShellHandle& app, const InstallLayout& layout, double percent,
                       std::chrono::seconds grace_period, bool force_close, RunReport& report) {
  emit_progress(app, percent, run_steps::CLOSING);
  CloseReport closed = close_running_vorlen_reporting(
      join_path(layout.install_dir, MAIN_BINARY_NAME), grace_period, force_close);
  // The findings are stored before the outcome is looked at, so the report holds them even when
  // Vorlen is still running.
  report.closing = std::move(closed.findings);
  if (closed.outcome != CloseOutcome::still_running) return true;
  report.result = SetupError::vorlen_running();
  return false;
}

// Everything that can refuse the run without a change (layout, path lengths, a Vorlen that stays
// open) comes before the transaction exists, so those returns need no rollback. The run's id is
// made ahead of the path check because the backup names contain it.
RunReport run_install(ShellHandle& app, const InstallOptions& options) {
  Result<InstallLayout> resolved = resolve_layout();
  if (!resolved) return resolved.error();
  const InstallLayout& layout = *resolved;
  const std::wstring run_id = new_run_id();
  if (std::optional<std::wstring> path = too_long_path(layout, options.desktop_shortcut, run_id)) {
    return path_too_long_failure(SetupError::io(ERROR_FILENAME_EXCED_RANGE), *path,
                                 LONGEST_INSTALL_PATH);
  }

  RunReport report;
  if (!close_vorlen_step(app, layout, 2, INSTALL_GRACE_PERIOD, options.force_close, report)) {
    return report;
  }

  Transaction transaction;
  InstallRun run{app, layout, options, transaction, run_id};
  Result<> done;
  // When the record cannot be kept, `done` already holds the error, so the loop below runs no step
  // and the run goes straight to the rollback.
  if (DWORD error = transaction.keep_record(records_dir(layout.install_dir), run_id, false)) {
    done = unrecorded(error, FailedStep::folder, layout.install_dir);
  }
  for (InstallStepFunction step : steps) {
    if (!done) break;
    done = step(run);
  }
  // A failed commit turns the finished run into a failed one, so `done` must be tested again
  // afterwards to choose between the record and the rollback.
  if (done) {
    if (DWORD error = transaction.commit())
      done = unrecorded(error, FailedStep::entry, entry_name());
  }
  const RunChanges& record = done ? transaction.record() : transaction.roll_back();
  // Taken in both cases, since a rollback too can leave files for the deferred removal.
  report.pending_removals = record.deferred;
  if (!done) {
    report.result = followed_by_changes(done.error(), record.changed);
    return report;
  }
  emit_progress(app, 100, run_steps::DONE);
  return report;
}

// The first step has the value 2, so folder gives slot 0 and entry, 6, gives slot 4. The result is
// a reference into the shared table: a function put there stays for later runs in the process
// until it is put back.
InstallStepFunction& install_step_for_testing(InstallStep step) {
  return steps[static_cast<int>(step) - static_cast<int>(InstallStep::folder)];
}

}  // namespace setup
