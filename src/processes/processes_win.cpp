// Process list, and ending a running Vorlen: asking its windows, waiting, then taskkill.exe.
#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/paths.h"
#include "processes/processes.h"
#include "win/library.h"
#include "win/log_file.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// While it waits for the asked processes to end, the closing reads the process list again this
// often, only to find a Vorlen started meanwhile; their ends it sees on their handles at once.
constexpr std::chrono::milliseconds REREAD_INTERVAL{200};

std::optional<std::wstring> image_path_of(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
      return std::nullopt;
    }
    path.resize(path.size() * 2);
  }
}

std::optional<std::wstring> image_path(DWORD process_id) {
  win::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  return image_path_of(process.get());
}

// Runs taskkill.exe /PID <id> /F without a window or input, its output read and dropped.
bool run_taskkill(uint32_t process_id) {
  std::wstring program = join_path(win::system_dir(), L"taskkill.exe");
  win::unique_handle null_input(::CreateFileW(L"NUL", GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return win::run_for_output({.program = program,
                              .command_line = L"\"" + program + L"\" /PID " +
                                              win::decimal_text(process_id) + L" /F",
                              .flags = CREATE_NO_WINDOW,
                              .std_input = null_input.get()})
      .has_value();
}

struct WindowSearch {
  const std::vector<uint32_t>* process_ids;
  std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<WindowSearch*>(search_address);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (std::ranges::find(*search->process_ids, owner) != search->process_ids->end()) {
    search->windows.push_back(window);
  }
  return TRUE;
}

// Every top-level window of the processes, hidden ones included (Vorlen lives in the
// notification area, so its windows are usually hidden).
std::vector<HWND> top_level_windows(const std::vector<uint32_t>& process_ids) {
  WindowSearch search{&process_ids, {}};
  ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

using Deadline = std::chrono::steady_clock::time_point;

// Sends one message and waits for the answer at most the short time-out (less near the
// deadline); nothing when the window did not answer in time or is gone.
std::optional<LRESULT> send_closing_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                            Deadline deadline) {
  auto time_out = close_message_time_out(deadline - std::chrono::steady_clock::now());
  if (time_out.count() == 0) return std::nullopt;
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG | SMTO_NORMAL,
                             static_cast<UINT>(time_out.count()), &answer)) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(answer);
}

// The messages Windows sends a program it closes for an update. A refusal changes nothing
// but that the forcing at the deadline may still be needed. False when the window did not
// answer, so that the caller does not wait on the same hung thread again.
bool ask_window_to_close(HWND window, Deadline deadline) {
  std::optional<LRESULT> agreed =
      send_closing_message(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, deadline);
  if (!agreed) return false;
  if (!send_closing_message(window, WM_ENDSESSION, *agreed != 0 ? TRUE : FALSE, ENDSESSION_CLOSEAPP,
                            deadline)) {
    return !::IsWindow(window);
  }
  // A window that closed itself at the end of the session needs no WM_CLOSE.
  if (!::IsWindow(window)) return true;
  return send_closing_message(window, WM_CLOSE, 0, 0, deadline).has_value() || !::IsWindow(window);
}

// Asks each top-level window of the processes to close; returns how many were asked. A
// thread that let one of its windows go unanswered is not waited on again.
size_t ask_to_close(const std::vector<uint32_t>& process_ids, Deadline deadline) {
  std::vector<uint32_t> hung_threads;
  size_t asked = 0;
  for (HWND window : top_level_windows(process_ids)) {
    const uint32_t thread = ::GetWindowThreadProcessId(window, nullptr);
    if (std::ranges::find(hung_threads, thread) != hung_threads.end()) continue;
    if (close_message_time_out(deadline - std::chrono::steady_clock::now()).count() == 0) break;
    ++asked;
    if (!ask_window_to_close(window, deadline)) hung_threads.push_back(thread);
  }
  return asked;
}

struct ForcedProcess {
  uint32_t id;
  win::unique_handle process;
};

// taskkill (like TerminateProcess) only starts a process's end: waits up to `bound` for each
// forced process to be gone; returns the ids of those still there.
std::vector<uint32_t> wait_for_forced(const std::vector<ForcedProcess>& forced,
                                      std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<uint32_t> still_running;
  for (const ForcedProcess& each : forced) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD wait_ms = static_cast<DWORD>(std::max<int64_t>(left.count(), 0));
    if (::WaitForSingleObject(each.process.get(), wait_ms) != WAIT_OBJECT_0) {
      still_running.push_back(each.id);
    }
  }
  return still_running;
}

// A process that was asked to close, with a handle to wait on for its end, opened when it was
// first found (open_if_still_vorlen): while it is held, the id names no other process.
struct AskedProcess {
  uint32_t id;
  win::unique_handle process;
};

bool has_ended(const AskedProcess& each) {
  return ::WaitForSingleObject(each.process.get(), 0) == WAIT_OBJECT_0;
}

// The ids of the asked processes that have not ended, in the order they were found.
std::vector<uint32_t> still_there(const std::vector<AskedProcess>& asked) {
  std::vector<uint32_t> ids;
  for (const AskedProcess& each : asked) {
    if (!has_ended(each)) ids.push_back(each.id);
  }
  return ids;
}

// The running ids that were not asked yet: processes started while the closing waits.
std::vector<uint32_t> not_yet_asked(const std::vector<uint32_t>& running,
                                    const std::vector<AskedProcess>& asked) {
  std::vector<uint32_t> ids;
  for (uint32_t id : running) {
    if (std::ranges::find(asked, id, &AskedProcess::id) == asked.end()) ids.push_back(id);
  }
  return ids;
}

// Waits until every asked process has ended, the list is due to be read again for processes
// started meanwhile, or the deadline has come, whichever is first.
void wait_for_end_or_reread(const std::vector<AskedProcess>& asked, Deadline deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  DWORD wait_ms = static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, REREAD_INTERVAL.count()));
  std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles;
  DWORD count = 0;
  for (const AskedProcess& each : asked) {
    if (!has_ended(each) && count < handles.size()) handles[count++] = each.process.get();
  }
  if (count != 0) ::WaitForMultipleObjects(count, handles.data(), TRUE, wait_ms);
}

}  // namespace

win::unique_handle open_if_still_vorlen(std::wstring_view target, uint32_t process_id) {
  win::unique_handle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process || !is_vorlen_process(target, image_path_of(process.get()))) return {};
  return process;
}

ProcessSnapshot take_process_snapshot(std::wstring_view target) {
  // The system's own list (what the tool-help snapshot is made from, which under Wine also
  // copies it into a file mapping first: several times slower).
  auto* query = win::find_function<decltype(::NtQuerySystemInformation)>(
      ::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
  ProcessSnapshot snapshot;
  if (query == nullptr) return snapshot;
  std::string list(64 * 1024, '\0');
  for (;;) {
    ULONG needed = 0;
    LONG status =
        query(SystemProcessInformation, list.data(), static_cast<ULONG>(list.size()), &needed);
    if (status >= 0) break;
    // Too small (STATUS_INFO_LENGTH_MISMATCH): processes that start meanwhile may need more than
    // was asked for, so twice that.
    if (status != static_cast<LONG>(0xC0000004) || list.size() >= 64 * 1024 * 1024) {
      return snapshot;
    }
    list.assign(std::max<size_t>(needed, list.size()) * 2, '\0');
  }
  for (size_t offset = 0;;) {
    const auto& entry = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + offset);
    const std::wstring_view name(entry.ImageName.Buffer, entry.ImageName.Length / sizeof(wchar_t));
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry.UniqueProcessId));
    if (target.empty() || may_be_vorlen_process(target, name)) {
      snapshot.push_back({id, image_path(id)});
    }
    if (entry.NextEntryOffset == 0) return snapshot;
    offset += entry.NextEntryOffset;
  }
}

CloseReport close_running_vorlen_reporting(std::wstring_view target,
                                           std::chrono::seconds grace_period, bool force_close) {
  CloseReport report;
  const auto deadline = std::chrono::steady_clock::now() + grace_period;
  std::vector<AskedProcess> asked;
  for (;;) {
    std::vector<uint32_t> found =
        not_yet_asked(vorlen_process_ids(target, take_process_snapshot(target)), asked);
    ++report.snapshots;
    std::vector<uint32_t> opened;
    for (uint32_t id : found) {
      win::unique_handle process = open_if_still_vorlen(target, id);
      // Gone since the list was read: its id may already name another program, left alone.
      if (!process) continue;
      win::log_line("asked Vorlen to close: process " + std::to_string(id));
      report.findings.running.push_back(id);
      report.findings.asked.push_back(id);
      asked.push_back({id, std::move(process)});
      opened.push_back(id);
    }
    if (!opened.empty()) report.windows_asked += ask_to_close(opened, deadline);
    if (still_there(asked).empty()) return report;
    if (std::chrono::steady_clock::now() >= deadline) break;
    wait_for_end_or_reread(asked, deadline);
  }
  std::vector<uint32_t> left = still_there(asked);
  if (!force_close) {
    win::log_line("Vorlen still running after the grace period; not forced (--no-force-close)");
    report.outcome = CloseOutcome::still_running;
    report.findings.still_running = left;
    return report;
  }
  std::vector<ForcedProcess> forced;
  for (uint32_t id : left) {
    win::log_line("forcing Vorlen to end: process " + std::to_string(id));
    report.findings.forced.push_back(id);
    // A taskkill that cannot start or that fails is not an error of its own: the wait shows it.
    if (run_taskkill(id)) ++report.taskkill_runs;
    auto each = std::ranges::find(asked, id, &AskedProcess::id);
    forced.push_back({id, std::move(each->process)});
  }
  report.findings.still_running = wait_for_forced(forced, FORCED_END_WAIT);
  if (!report.findings.still_running.empty()) {
    win::log_line("Vorlen still running after it was forced to end");
    report.outcome = CloseOutcome::still_running;
    return report;
  }
  report.outcome = CloseOutcome::forced;
  return report;
}

CloseOutcome close_running_vorlen(std::wstring_view target, std::chrono::seconds grace_period,
                                  bool force_close) {
  return close_running_vorlen_reporting(target, grace_period, force_close).outcome;
}

}  // namespace setup
