// Moving an uninstaller out of the folder it is about to delete.
#include <windows.h>

#include "core/paths.h"
#include "install/layout.h"
#include "launch/launch.h"
#include "win/files.h"
#include "win/process.h"
#include "win/system.h"

namespace setup {

bool relocate_uninstaller(std::span<const std::wstring> passed_on) {
  std::optional<std::wstring> own_path = win::try_module_path();
  if (!own_path) return false;
  std::optional<std::wstring> own_dir = parent_path(*own_path);
  if (!own_dir) return false;
  std::optional<std::wstring> install_dir = locate_install_dir();
  if (!install_dir || !is_same_folder_text(*own_dir, *install_dir)) return false;

  std::wstring temp = win::temp_dir();
  if (temp.empty()) return false;
  std::wstring target = join_path(temp, relocated_copy_name(::GetCurrentProcessId()));

  // Written whole before it starts: a copy left by an earlier process of the same id is
  // replaced, and a failed copy leaves nothing behind.
  uint64_t size = 0;
  if (win::replace_with_copy(*own_path, target, size) != ERROR_SUCCESS) return false;

  // The copy starts in the temporary folder, not in the caller's: no process can remove a
  // folder that is its working folder, and an uninstaller is often started from inside the
  // install folder (Explorer, a console there). What the copy starts inherits that folder too.
  return win::start_process({.program = target,
                             .command_line = relocated_command_line(target, passed_on),
                             .working_dir = temp})
      .has_value();
}

}  // namespace setup
