// The install pipeline: close Vorlen, write the program and uninstaller, shortcuts, entry; put
// everything back when a step fails.
#include "install/install.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/paths.h"
#include "install/failure_text.h"
#include "install/layout.h"
#include "install/progress.h"
#include "install/registration.h"
#include "install/rollback.h"
#include "install/shortcuts.h"
#include "payload/payload.h"
#include "processes/processes.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

std::atomic<int> failing_step_for_testing{0};

Result<> seam(InstallStep step) {
  if (failing_step_for_testing.load() == static_cast<int>(step)) {
    return SetupError::io(ERROR_WRITE_FAULT);
  }
  return {};
}

// Written as the program is: a killed run leaves the old uninstaller or the whole new one.
Result<uint64_t> copy_uninstaller(const std::wstring& destination) {
  std::optional<std::wstring> own = win::try_module_path();
  if (!own) return SetupError::io(::GetLastError() != 0 ? ::GetLastError() : ERROR_FILE_NOT_FOUND);
  uint64_t size = 0;
  if (DWORD error = win::replace_with_copy(*own, destination, size); error != ERROR_SUCCESS) {
    return SetupError::io(error);
  }
  return size;
}

// The first path of the install that Windows could not use (a program there could not be started
// and no shortcut could point at it), or nothing.
std::optional<std::wstring> too_long_path(const InstallLayout& layout, bool desktop_shortcut) {
  std::vector<std::wstring> paths = {
      join_path(layout.install_dir, std::wstring(UNINSTALLER_FILE_NAME) + L".new"),
      backup_path(join_path(layout.install_dir, UNINSTALLER_FILE_NAME)),
      start_menu_shortcut_path(layout.start_menu_dir)};
  if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout);
      desktop && desktop_shortcut) {
    paths.push_back(*desktop);
  }
  for (const std::wstring& path : paths) {
    if (path.size() > LONGEST_INSTALL_PATH) return path;
  }
  return std::nullopt;
}

std::wstring entry_name() { return L"HKEY_CURRENT_USER\\" + std::wstring(UNINSTALL_KEY_PATH); }

Result<> make_shortcut(const std::wstring& program, const std::wstring& link,
                       InstallBackup& backup) {
  backup.note_shortcut(link);
  if (Result<> made = create_shortcut(program, link); !made) {
    return step_failure(made.error(), FailedStep::shortcut, link);
  }
  return {};
}

// Steps 2 to 6; the caller puts things back when one fails.
Result<> install_steps(ShellHandle& app, const InstallLayout& layout, const InstallOptions& options,
                       InstallBackup& backup) {
  const std::wstring program = join_path(layout.install_dir, MAIN_BINARY_NAME);
  const std::wstring uninstaller = join_path(layout.install_dir, UNINSTALLER_FILE_NAME);

  if (auto made = win::create_dir_all(layout.install_dir); !made) {
    return step_failure(SetupError::io(made.error()), FailedStep::folder, layout.install_dir);
  }
  if (Result<> failed = seam(InstallStep::folder); !failed) return failed;
  if (Result<> kept = backup.keep_files(); !kept) return kept;

  Result<uint64_t> written = write_payload(program, [&app](double fraction) {
    emit_progress(app, 10 + 70 * fraction, run_steps::COPYING);
  });
  if (!written) {
    if (is_damaged_payload(written.error())) return written.error();
    return step_failure(written.error(), FailedStep::program, program);
  }
  backup.note_written(program);
  if (Result<> failed = seam(InstallStep::program); !failed) return failed;

  emit_progress(app, 82, run_steps::ADDING_UNINSTALLER);
  Result<uint64_t> copied = copy_uninstaller(uninstaller);
  if (!copied) {
    return step_failure(copied.error(), FailedStep::uninstaller, uninstaller);
  }
  backup.note_written(uninstaller);
  if (Result<> failed = seam(InstallStep::uninstaller); !failed) return failed;

  emit_progress(app, 88, run_steps::CREATING_SHORTCUTS);
  if (Result<> link =
          make_shortcut(program, start_menu_shortcut_path(layout.start_menu_dir), backup);
      !link) {
    return link;
  }
  if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout);
      desktop && options.desktop_shortcut) {
    if (Result<> link = make_shortcut(program, *desktop, backup); !link) return link;
  }
  if (Result<> failed = seam(InstallStep::shortcuts); !failed) return failed;

  emit_progress(app, 95, run_steps::REGISTERING);
  backup.note_entry();
  if (Result<> entry = register_uninstall_entry(layout.install_dir, win::to_wide(app.version()),
                                                *written + *copied);
      !entry) {
    return step_failure(entry.error(), FailedStep::entry, entry_name());
  }
  return seam(InstallStep::entry);
}

}  // namespace

RunReport run_install(ShellHandle& app, const InstallOptions& options) {
  Result<InstallLayout> resolved = resolve_layout();
  if (!resolved) return resolved.error();
  const InstallLayout& layout = *resolved;
  if (std::optional<std::wstring> path = too_long_path(layout, options.desktop_shortcut)) {
    return path_too_long_failure(SetupError::io(ERROR_FILENAME_EXCED_RANGE), *path,
                                 LONGEST_INSTALL_PATH);
  }
  const std::wstring program = join_path(layout.install_dir, MAIN_BINARY_NAME);

  RunReport report;
  emit_progress(app, 2, run_steps::CLOSING);
  CloseReport closed =
      close_running_vorlen_reporting(program, INSTALL_GRACE_PERIOD, options.force_close);
  report.closing = std::move(closed.findings);
  if (closed.outcome == CloseOutcome::still_running) {
    report.result = SetupError::vorlen_running();
    return report;
  }

  InstallBackup backup = InstallBackup::take(layout);
  Result<> done = install_steps(app, layout, options, backup);
  if (done) {
    backup.discard(report.pending_removals);
  } else {
    done = followed_by_changes(done.error(), backup.roll_back(report.pending_removals));
  }
  report.result = std::move(done);
  if (report.result) emit_progress(app, 100, run_steps::DONE);
  return report;
}

void fail_install_step_for_testing(std::optional<InstallStep> step) {
  failing_step_for_testing.store(step ? static_cast<int>(*step) : 0);
}

}  // namespace setup
