// Finding running copies of the installed Vorlen, asking them to close, and ending them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_report.h"
#include "win/unique.h"

namespace setup {

inline constexpr std::chrono::seconds INSTALL_GRACE_PERIOD{8};
inline constexpr std::chrono::seconds UNINSTALL_GRACE_PERIOD{3};

struct ProcessEntry {
  uint32_t id = 0;
  std::optional<std::wstring> path;  // absent when the user may not read it
};

using ProcessSnapshot = std::vector<ProcessEntry>;

// All processes running now, with their executable paths where readable. With a `target`, only
// the processes that may_be_vorlen_process keeps: the others' paths are not read (each costs
// calls to the system), and they are left out.
ProcessSnapshot take_process_snapshot(std::wstring_view target = {});

// Whether a process's executable is the installed program `target`.
bool is_vorlen_process(std::wstring_view target, const std::optional<std::wstring>& exe);

// Whether a process that the system lists under the program file name `listed_name` can be
// `target` for is_vorlen_process, which matches no executable of another file name.
bool may_be_vorlen_process(std::wstring_view target, std::wstring_view listed_name);

// How many processes of the snapshot are the installed program.
size_t count_running_instances(std::wstring_view target, const ProcessSnapshot& snapshot);

// How a closing run ended.
enum class CloseOutcome : uint8_t {
  gone,           // none was running, or every one ended by itself within the grace period
  forced,         // what was left at the deadline was forced, and has ended
  still_running,  // left running: forcing was not allowed, or a forced process did not end
};

// The longest wait for the forced processes to be gone.
inline constexpr std::chrono::milliseconds FORCED_END_WAIT{5000};

// The longest wait for one window to take one closing message.
inline constexpr std::chrono::milliseconds CLOSE_MESSAGE_TIME_OUT{500};

// Asks every top-level window of the running program to close (the messages Windows sends when
// it closes a program for an update), waits on the processes' handles up to the grace period for
// them to end (going on the moment the last one has ended; the process list is read again only
// to find, and ask in turn, a Vorlen started meanwhile), then forces what is left with taskkill
// and waits up to FORCED_END_WAIT for it to be gone, or with `force_close` false leaves it
// running and says so. A forced process still there after that wait is `still_running` too.
[[nodiscard]] CloseOutcome close_running_vorlen(std::wstring_view target,
                                                std::chrono::seconds grace_period,
                                                bool force_close = true);

// What one closing run did, for callers that want to observe it (tests, benchmarks).
struct CloseReport {
  size_t snapshots = 0;      // process lists taken
  size_t windows_asked = 0;  // top-level windows sent the closing messages
  size_t taskkill_runs = 0;  // taskkill.exe processes started
  CloseOutcome outcome = CloseOutcome::gone;
  ClosingFindings findings;  // which processes were running, asked, forced, still running
};
CloseReport close_running_vorlen_reporting(std::wstring_view target,
                                           std::chrono::seconds grace_period,
                                           bool force_close = true);

// The process `process_id`, opened to be waited on, when it still is the installed program
// `target`; empty when it has gone. A process that ended after a snapshot may have left its id to
// another program, which must never be forced; the open handle keeps the id from passing to
// another process while it is forced.
win::unique_handle open_if_still_vorlen(std::wstring_view target, uint32_t process_id);

// The ids of the snapshot's processes that are the installed program, in the snapshot's order.
std::vector<uint32_t> vorlen_process_ids(std::wstring_view target, const ProcessSnapshot& snapshot);

// How long to wait for a window to take one closing message: the short time-out, cut to what is
// left of the grace period (zero once it has passed), so a hung program cannot stretch it.
std::chrono::milliseconds close_message_time_out(std::chrono::steady_clock::duration remaining);

}  // namespace setup
