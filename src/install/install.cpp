// The install pipeline: close Vorlen, write the program and uninstaller, shortcuts, entry.
#include "install/install.h"

#include <windows.h>

#include <string>

#include "core/paths.h"
#include "install/layout.h"
#include "install/progress.h"
#include "install/registration.h"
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
  std::optional<std::wstring> own = win::try_module_path();
  if (!own) return SetupError::io(::GetLastError() != 0 ? ::GetLastError() : ERROR_FILE_NOT_FOUND);
  uint64_t size = 0;
  if (DWORD error = win::replace_with_copy(*own, destination, size); error != ERROR_SUCCESS) {
    return SetupError::io(error);
  }
  return size;
}

}  // namespace

Result<> run_install(ShellHandle& app, const InstallOptions& options) {
  Result<InstallLayout> resolved = resolve_layout();
  if (!resolved) return resolved.error();
  const InstallLayout& layout = *resolved;
  const std::string version = app.version();
  const std::wstring program = join_path(layout.install_dir, MAIN_BINARY_NAME);

  emit_progress(app, 2, "Closing Vorlen");
  if (close_running_vorlen(program, INSTALL_GRACE_PERIOD, options.force_close) ==
      CloseOutcome::still_running) {
    return SetupError::vorlen_running();
  }

  if (auto made = win::create_dir_all(layout.install_dir); !made) {
    return SetupError::io(made.error());
  }

  Result<uint64_t> written = write_payload(program, [&app](double fraction) {
    emit_progress(app, 10 + 70 * fraction, "Copying files");
  });
  if (!written) return written.error();

  emit_progress(app, 82, "Adding uninstaller");
  Result<uint64_t> copied = copy_uninstaller(join_path(layout.install_dir, UNINSTALLER_FILE_NAME));
  if (!copied) return copied.error();

  emit_progress(app, 88, "Creating shortcuts");
  if (Result<> link = create_shortcut(program, start_menu_shortcut_path(layout.start_menu_dir));
      !link) {
    return link.error();
  }
  if (std::optional<std::wstring> desktop = desktop_shortcut_path(layout);
      desktop && options.desktop_shortcut) {
    if (Result<> link = create_shortcut(program, *desktop); !link) return link.error();
  }

  emit_progress(app, 95, "Registering Vorlen with Windows");
  if (Result<> entry =
          register_uninstall_entry(layout.install_dir, win::to_wide(version), *written + *copied);
      !entry) {
    return entry.error();
  }

  emit_progress(app, 100, "Done");
  return {};
}

}  // namespace setup
