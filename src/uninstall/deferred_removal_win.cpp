// Removing folders now or deferring them, and starting the delayed cleanup interpreter.
#include <windows.h>

#include "core/paths.h"
#include "core/product.h"
#include "core/shell_config.h"
#include "install/transaction.h"
#include "uninstall/deferred_removal.h"
#include "win/files.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// A copy of this process's environment without `prefix`* variables, with `variables` added.
std::wstring environment_block(const std::vector<CleanupVariable>& variables,
                               std::wstring_view prefix) {
  std::wstring block;
  if (win::unique_environment_strings strings(::GetEnvironmentStringsW()); strings) {
    for (const wchar_t* entry = strings.get(); *entry != L'\0';) {
      std::wstring_view text(entry);
      bool ours = text.size() >= prefix.size() &&
                  win::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
      if (!ours) {
        block += text;
        block += L'\0';
      }
      entry += text.size() + 1;
    }
  }
  for (const CleanupVariable& variable : variables) {
    block += variable.name + L"=" + variable.value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

win::unique_handle open_null_device(DWORD access) {
  return win::unique_handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
}

// A path that cannot be looked at for another reason than its absence may still be there.
bool may_exist(const std::wstring& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Whether `path` names an existing file right inside `folder`: the switch that names the waiting
// uninstaller must not spare, or hand to the cleanup, anything else.
bool is_file_in(const std::optional<std::wstring>& path, std::wstring_view folder) {
  if (!path) return false;
  std::optional<std::wstring> parent = parent_path(*path);
  if (!parent || !win::equals_ascii_ci(win::display_form(*parent), win::display_form(folder))) {
    return false;
  }
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Renames the running program to a name of this run's own in its folder (a running image can be
// renamed), so that the cleanup deletes this file and never a new one written at its old path
// (an update that is downloaded again to the same name). Nothing when it cannot be renamed: the
// file then stays rather than be deleted by its name.
std::optional<std::wstring> set_aside_own_program(const std::wstring& program) {
  std::wstring aside = program + L".";
  aside += new_run_id();
  aside += L".exe";
  if (!::MoveFileExW(program.c_str(), aside.c_str(), 0)) return std::nullopt;
  return aside;
}

}  // namespace

void remove_dir_or_defer(std::wstring_view path, std::vector<std::wstring>& deferred) {
  if (!win::remove_dir_if_exists(path)) deferred.push_back(std::wstring(path));
}

std::optional<std::wstring> waiting_uninstaller_name(
    std::wstring_view install_dir, const std::optional<std::wstring>& waiting_uninstaller) {
  if (!is_file_in(waiting_uninstaller, install_dir)) return std::nullopt;
  return std::wstring(file_name(*waiting_uninstaller));
}

std::expected<void, DWORD> remove_install_dir(
    std::wstring_view install_dir, const std::optional<std::wstring>& waiting_uninstaller,
    std::vector<std::wstring>& deferred) {
  if (!is_file_in(waiting_uninstaller, install_dir)) return win::remove_dir_if_exists(install_dir);
  std::wstring_view kept = file_name(*waiting_uninstaller);
  if (auto removed = win::remove_contents_except(install_dir, kept); !removed) {
    return std::unexpected(removed.error().code);
  }
  deferred.push_back(
      unless_installed(*waiting_uninstaller, join_path(install_dir, MAIN_BINARY_NAME)));
  deferred.push_back(emptied_folder(install_dir));
  return {};
}

std::vector<std::wstring> gather_cleanup_list(const SetupState& state) {
  std::vector<std::wstring> list;
  for (std::wstring& path : state.pending_removals()) {
    if (may_exist(std::wstring(cleanup_target(path)))) list.push_back(std::move(path));
  }
  // The page's browser writes its profile there; a run with no page never makes it.
  if (std::wstring webview = webview_data_dir(); may_exist(webview)) list.push_back(webview);
  if (state.update || state.relocated) {
    if (std::optional<std::wstring> self = win::try_module_path()) list.push_back(*self);
  }
  return list;
}

bool spawn_cleanup(const SetupState& state) {
  std::vector<std::wstring> list = gather_cleanup_list(state);
  if (state.update || state.relocated) {
    if (std::optional<std::wstring> self = win::try_module_path();
        self && !list.empty() && list.back() == *self) {
      if (std::optional<std::wstring> aside = set_aside_own_program(*self)) {
        list.back() = *aside;
      } else {
        list.pop_back();
      }
    }
  }
  // An idle interpreter would outlive the setup by seconds for nothing.
  if (list.empty()) return false;
  CleanupCommand command = build_cleanup_invocation(list);

  std::wstring system_folder = win::system_dir();
  std::wstring interpreter = join_path(system_folder, L"cmd.exe");

  // The paths that hold '%' travel in the interpreter's environment (see the header).
  std::optional<std::wstring> environment;
  if (!command.variables.empty()) {
    environment = environment_block(command.variables, CLEANUP_VARIABLE_PREFIX);
  }
  win::unique_handle input = open_null_device(GENERIC_READ);
  win::unique_handle output = open_null_device(GENERIC_WRITE);
  bool null_handles = input && output;

  // The system folder as working folder: "ping" then never resolves to a program planted in
  // the folder the setup was started from, and no folder to delete is held as working folder.
  // The interpreter inherits its null standard handles and nothing else of the setup's.
  return win::start_process({.program = interpreter,
                             .command_line = win::quoted_program(L"cmd") + L" " + command.arguments,
                             .working_dir = system_folder,
                             .environment = std::move(environment),
                             .flags = CREATE_NO_WINDOW,
                             .std_input = null_handles ? input.get() : nullptr,
                             .std_output = null_handles ? output.get() : nullptr,
                             .std_error = null_handles ? output.get() : nullptr})
      .has_value();
}

}  // namespace setup
