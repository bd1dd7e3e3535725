// Removing folders on the file system now, and starting the delayed cleanup interpreter.
#include <windows.h>

#include "core/paths.h"
#include "core/shell_config.h"
#include "uninstall/deferred_removal.h"
#include "win/files.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// Short waits for another process to let go of a file (a scanner or indexer, a closing handle).
constexpr int REMOVAL_RETRIES = 5;
constexpr DWORD FIRST_RETRY_DELAY_MS = 10;

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool may_pass(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_DIR_NOT_EMPTY;
}

// Runs `remove` until it succeeds or the object is gone (0), or returns the lasting error.
template <class Remove>
DWORD with_retries(const Remove& remove) {
  DWORD delay = FIRST_RETRY_DELAY_MS;
  for (int attempt = 0;; ++attempt) {
    if (remove()) return ERROR_SUCCESS;
    DWORD error = ::GetLastError();
    if (is_missing(error)) return ERROR_SUCCESS;
    if (!may_pass(error) || attempt == REMOVAL_RETRIES) {
      return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    ::Sleep(delay);
    delay *= 2;
  }
}

// Removes one entry as the listing described it; a link (or a file) is removed itself.
DWORD remove_entry(const std::wstring& path, DWORD attributes, DWORD reparse_tag);

DWORD remove_contents(const std::wstring& folder) {
  struct Entry {
    std::wstring path;
    DWORD attributes;
    DWORD reparse_tag;
  };
  std::vector<Entry> entries;
  {
    WIN32_FIND_DATAW data;
    win::unique_hfind find(::FindFirstFileExW(join_path(folder, L"*").c_str(), FindExInfoBasic,
                                              &data, FindExSearchNameMatch, nullptr,
                                              FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
      DWORD error = ::GetLastError();
      return is_missing(error) ? ERROR_SUCCESS : error;
    }
    do {
      std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back({join_path(folder, name), data.dwFileAttributes, data.dwReserved0});
    } while (::FindNextFileW(find.get(), &data));
    DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) return error;
  }
  for (const Entry& entry : entries) {
    if (DWORD error = remove_entry(entry.path, entry.attributes, entry.reparse_tag)) return error;
  }
  return ERROR_SUCCESS;
}

DWORD remove_entry(const std::wstring& path, DWORD attributes, DWORD reparse_tag) {
  win::clear_read_only(path, attributes);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return with_retries([&] { return ::DeleteFileW(path.c_str()); });
  }
  // A folder link goes by RemoveDirectoryW on the link itself; its target is never entered.
  if (!win::is_link(attributes, reparse_tag)) {
    if (DWORD error = remove_contents(path)) return error;
  }
  return with_retries([&] { return ::RemoveDirectoryW(path.c_str()); });
}

// The reparse tag of the entry at `path` itself, 0 when it cannot be read.
DWORD reparse_tag_of(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  win::unique_hfind find(
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find || !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  return data.dwReserved0;
}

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

}  // namespace

Result<> remove_dir_if_exists(std::wstring_view path) {
  std::wstring folder(path);
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (is_missing(error)) return {};
    return SetupError::io(error);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return SetupError::io(ERROR_DIRECTORY);
  DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_tag_of(folder) : 0;
  if (DWORD error = remove_entry(folder, attributes, tag)) return SetupError::io(error);
  return {};
}

void remove_dir_or_defer(std::wstring_view path, std::vector<std::wstring>& deferred) {
  if (!remove_dir_if_exists(path)) deferred.emplace_back(path);
}

std::vector<std::wstring> gather_cleanup_list(const SetupState& state) {
  std::vector<std::wstring> list = state.pending_removals();
  list.push_back(webview_data_dir());
  if (state.update || state.relocated) {
    if (std::optional<std::wstring> self = win::try_module_path()) list.push_back(*self);
  }
  return list;
}

void spawn_cleanup(const SetupState& state) {
  std::vector<std::wstring> list = gather_cleanup_list(state);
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
  (void)win::start_process({.program = interpreter,
                            .command_line = L"\"cmd\" " + command.arguments,
                            .working_dir = system_folder,
                            .environment = std::move(environment),
                            .flags = CREATE_NO_WINDOW,
                            .std_input = null_handles ? input.get() : nullptr,
                            .std_output = null_handles ? output.get() : nullptr,
                            .std_error = null_handles ? output.get() : nullptr});
}

}  // namespace setup
