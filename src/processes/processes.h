// Finding and ending running copies of the installed Vorlen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

inline constexpr std::chrono::seconds INSTALL_GRACE_PERIOD{8};
inline constexpr std::chrono::seconds UNINSTALL_GRACE_PERIOD{3};

struct ProcessEntry {
  uint32_t id = 0;
  std::optional<std::wstring> path;  // absent when the user may not read it
};

using ProcessSnapshot = std::vector<ProcessEntry>;

// All processes running now, with their executable paths where readable.
ProcessSnapshot take_process_snapshot();

// Whether a process's executable is the installed program `target`.
bool is_vorlen_process(std::wstring_view target, const std::optional<std::wstring>& exe);

// How many processes of the snapshot are the installed program.
size_t count_running_instances(std::wstring_view target, const ProcessSnapshot& snapshot);

// Waits up to the grace period for the program to end, then forces what is left with
// taskkill. Has no failure outcome.
void close_running_vorlen(std::wstring_view target, std::chrono::seconds grace_period);

// What one closing run did, for callers that want to observe it (tests).
struct CloseReport {
  size_t snapshots = 0;      // process lists taken
  size_t taskkill_runs = 0;  // taskkill.exe processes started
  bool paused = false;       // whether the pause after forcing was taken
};
CloseReport close_running_vorlen_reporting(std::wstring_view target,
                                           std::chrono::seconds grace_period);

}  // namespace setup
