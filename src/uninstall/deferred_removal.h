// Removing folders now, or after the setup has ended.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_error.h"
#include "core/setup_state.h"

namespace setup {

// win::remove_dir_if_exists, appending the folder to `deferred` when it fails.
void remove_dir_or_defer(std::wstring_view path, std::vector<std::wstring>& deferred);

// The name of the uninstaller that waits for this relocated copy, when `waiting_uninstaller`
// names an existing file right inside the install folder; otherwise nothing.
std::optional<std::wstring> waiting_uninstaller_name(
    std::wstring_view install_dir, const std::optional<std::wstring>& waiting_uninstaller);

// How a folder that must be empty by then stands in the cleanup list: with a trailing
// backslash, so that the cleanup removes it only when nothing is in it (a later run's files
// never go with it).
std::wstring emptied_folder(std::wstring_view folder);

// Removes the install folder. When `waiting_uninstaller` names a file directly inside it (the
// uninstaller that waits for this relocated copy, still running), everything else goes now and
// that file and the folder (as an emptied folder) are appended to `deferred`, for the cleanup
// after both processes have ended. On failure the Win32 code, and `deferred` is unchanged.
[[nodiscard]] std::expected<void, DWORD> remove_install_dir(
    std::wstring_view install_dir, const std::optional<std::wstring>& waiting_uninstaller,
    std::vector<std::wstring>& deferred);

inline constexpr std::wstring_view CLEANUP_VARIABLE_PREFIX = L"VORLEN_CLEANUP_";

// Between a path of the cleanup list and its guard: '|', which no file name holds.
inline constexpr wchar_t GUARD_SEPARATOR = L'|';

// How a file whose name a later install uses again (a shortcut, the waiting uninstaller) stands
// in the cleanup list: the cleanup deletes it only while `program` does not exist, so that it
// never deletes the file of a run that installed Vorlen again meanwhile.
std::wstring unless_installed(std::wstring_view path, std::wstring_view program);

// The path of an entry of the cleanup list, without its guard.
std::wstring_view cleanup_target(std::wstring_view entry);

// An environment variable that the cleanup command refers to.
struct CleanupVariable {
  std::wstring name;
  std::wstring value;
};

// The interpreter's argument text and the variables it needs in its environment. cmd expands
// %NAME% even between double quotes, so a path holding '%' stands in the text as a reference to
// a variable (VORLEN_CLEANUP_1, ...) holding the path, whose value is not expanded again; every
// other path stands in the text as it is. A path holding '"' or a control character (which no
// file name holds) is left out, since it would end the quoting.
struct CleanupCommand {
  std::wstring arguments;
  std::vector<CleanupVariable> variables;
};

// A guarded entry (unless_installed) is deleted only while its guard does not exist. A path
// ending in .exe, .lnk or .run (a run's record) is deleted as a file; one ending in a backslash (an
// emptied folder) is removed only when empty; every other path is removed as a folder with its
// content. The interpreter runs with delayed expansion off. Pure text work on the cleanup list.
CleanupCommand build_cleanup_invocation(std::span<const std::wstring> cleanup_list);

// The command interpreter's argument text that deletes every path twice, after delays
// (the text of build_cleanup_invocation).
std::wstring build_cleanup_command(std::span<const std::wstring> cleanup_list);

// What is left to remove after the setup ends: the pending removals in order and the webview
// data folder, each while it still exists, then, for an update or relocated run, the running
// executable. Empty when there is nothing to clean.
std::vector<std::wstring> gather_cleanup_list(const SetupState& state);

// Starts the hidden delayed cleanup of gather_cleanup_list, with null standard handles and no
// other handle of the setup's; starts nothing when the list is empty. The running program (an
// update or a relocated copy) is first renamed to a name of this run's own (its name followed by
// the run's name and ".exe"), and the cleanup
// deletes that name: a new file written at the old path meanwhile is never touched. Never fails;
// true when an interpreter was started.
bool spawn_cleanup(const SetupState& state);

}  // namespace setup
