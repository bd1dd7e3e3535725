// Removing folders now, or after the setup has ended.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/setup_error.h"
#include "lib/setup_state.h"

namespace setup {

// Removes a folder and everything below it (links as links). Missing: success. A file:
// ERROR_DIRECTORY. Otherwise the first failure.
Result<> remove_dir_if_exists(std::wstring_view path);

// remove_dir_if_exists, appending the folder to `deferred` when it fails.
void remove_dir_or_defer(std::wstring_view path, std::vector<std::wstring>& deferred);

// The command interpreter's argument text that deletes every path twice, after delays.
std::wstring build_cleanup_command(std::span<const std::wstring> cleanup_list);

// Starts the hidden delayed cleanup of the pending removals, the webview data folder and, for
// an update or relocated run, the running executable. Never fails.
void spawn_cleanup(const SetupState& state);

}  // namespace setup
