// Moving an uninstaller out of the folder it is about to delete.
#include <windows.h>

#include "core/paths.h"
#include "install/layout.h"
#include "launch/launch.h"
#include "launch/launch_trace.h"
#include "win/files.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/system.h"

namespace setup {

namespace {

// The handle if it names something (a GUI program often has no standard handles at all).
HANDLE standard_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Waits for the copy and gives its exit code; a code that cannot be read is a failure.
int copy_exit_code(const win::unique_process_information& copy) {
  DWORD code = 1;
  if (::WaitForSingleObject(copy.process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(copy.process.get(), &code)) {
    return 1;
  }
  return static_cast<int>(code);
}

}  // namespace

int checked_uninstall_code(int code, const std::wstring& install_dir) {
  if (code != 0) return code;
  bool entry_left =
      win::open_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH, win::KeyAccess::read).has_value();
  bool program_left = ::GetFileAttributesW(join_path(install_dir, MAIN_BINARY_NAME).c_str()) !=
                      INVALID_FILE_ATTRIBUTES;
  return entry_left || program_left ? 1 : 0;
}

std::optional<HandOver> relocate_uninstaller(std::span<const std::wstring> passed_on) {
  std::optional<std::wstring> own_path = win::try_module_path();
  if (!own_path) return std::nullopt;
  std::optional<std::wstring> own_dir = parent_path(*own_path);
  if (!own_dir) return std::nullopt;
  std::optional<std::wstring> install_dir = locate_install_dir();
  if (!install_dir || !is_same_folder_text(*own_dir, *install_dir)) return std::nullopt;

  std::wstring temp = win::temp_dir();
  if (temp.empty()) return std::nullopt;
  std::wstring target = join_path(temp, relocated_copy_name(::GetCurrentProcessId()));

  // Written whole before it starts: a copy left by an earlier process of the same id is
  // replaced, and a failed copy leaves nothing behind. It runs once from the system's cache and
  // is deleted after the run: it is not flushed to the disk.
  uint64_t size = 0;
  if (win::replace_with_copy(*own_path, target, size, win::Durability::unflushed) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }

  // The caller (a deployment tool, winget, the list of installed programs) reads the result when
  // this process ends: the copy reports through this process's standard error, and this process
  // ends with the copy's code. The copy leaves this file to the cleanup, which deletes it once
  // this process has ended.
  std::vector<std::wstring> arguments(passed_on.begin(), passed_on.end());
  arguments.push_back(waiting_uninstaller_argument(*own_path));
  win::ProcessStart start{.program = target,
                          .working_dir = temp,
                          .std_output = standard_handle(STD_OUTPUT_HANDLE),
                          .std_error = standard_handle(STD_ERROR_HANDLE)};
  start.command_line = relocated_command_line(target, arguments);
  // The copy starts in the temporary folder, not in the caller's: no process can remove a
  // folder that is its working folder, and an uninstaller is often started from inside the
  // install folder (Explorer, a console there). What the copy starts inherits that folder too.
  auto copy = win::start_process(start);
  if (!copy) {
    ::DeleteFileW(target.c_str());
    return std::nullopt;
  }
  trace_launch_for_testing(L"relocated");
  const int copy_code = copy_exit_code(*copy);
  return HandOver{.copy_code = copy_code, .code = checked_uninstall_code(copy_code, *install_dir)};
}

}  // namespace setup
