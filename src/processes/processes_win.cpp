// Process list, and ending a running Vorlen: waiting for it, then taskkill.exe.
#include <windows.h>

#include <tlhelp32.h>

#include <thread>

#include "core/paths.h"
#include "processes/processes.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{200};
constexpr std::chrono::milliseconds PAUSE_AFTER_FORCING{400};

std::optional<std::wstring> image_path(DWORD process_id) {
  win::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
      path.resize(size);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
      return std::nullopt;
    }
    path.resize(path.size() * 2);
  }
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

}  // namespace

ProcessSnapshot take_process_snapshot() {
  ProcessSnapshot snapshot;
  win::unique_handle list(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!list) return snapshot;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(list.get(), &entry); more;
       more = ::Process32NextW(list.get(), &entry)) {
    snapshot.push_back({entry.th32ProcessID, image_path(entry.th32ProcessID)});
  }
  return snapshot;
}

CloseReport close_running_vorlen_reporting(std::wstring_view target,
                                           std::chrono::seconds grace_period) {
  CloseReport report;
  const auto deadline = std::chrono::steady_clock::now() + grace_period;
  ProcessSnapshot snapshot;
  for (;;) {
    snapshot = take_process_snapshot();
    ++report.snapshots;
    if (count_running_instances(target, snapshot) == 0) return report;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  for (const ProcessEntry& entry : snapshot) {
    if (!is_vorlen_process(target, entry.path)) continue;
    // A taskkill that cannot start or that fails is ignored: the later steps show it.
    if (run_taskkill(entry.id)) ++report.taskkill_runs;
  }
  std::this_thread::sleep_for(PAUSE_AFTER_FORCING);
  report.paused = true;
  return report;
}

void close_running_vorlen(std::wstring_view target, std::chrono::seconds grace_period) {
  (void)close_running_vorlen_reporting(target, grace_period);
}

}  // namespace setup
