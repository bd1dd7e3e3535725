// For bench/ends.py: how long Vorlen is down during an update. Finds the running processes of the
// installed program, prints "watching", waits for all of them to end, then reads the process list
// until the installed program runs again and prints "downtime <milliseconds>" (the last old one's
// end to the new one's start), or "no restart" after `limit` milliseconds. Each old process is
// first waited for until it takes input (asked before that, it would seem hung to the closing);
// the new one is ended once it takes input, so that the next round starts with none running.
// Usage: downtime_watch <installed vorlen.exe> <limit in milliseconds>
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "processes/processes.h"
#include "win/unique.h"

namespace {

double now_ms() {
  LARGE_INTEGER frequency, counter;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void say(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// The ids of the installed program's processes, looking at the image path only of processes
// named vorlen.exe, so that one look costs little.
std::vector<DWORD> running(const std::wstring& target) {
  std::vector<DWORD> ids;
  setup::win::unique_handle list(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!list) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(list.get(), &entry); more;
       more = ::Process32NextW(list.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"vorlen.exe") != 0) continue;
    setup::win::unique_handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (process && ::QueryFullProcessImageNameW(process.get(), 0, path, &size) &&
        setup::is_vorlen_process(target, std::wstring(path, size))) {
      ids.push_back(entry.th32ProcessID);
    }
  }
  return ids;
}

void end_when_idle(const std::vector<DWORD>& ids, DWORD limit) {
  for (DWORD id : ids) {
    setup::win::unique_handle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, id));
    if (!process) continue;
    ::WaitForInputIdle(process.get(), limit);
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), limit);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring target = argv[1];
  const double limit = std::wcstod(argv[2], nullptr);
  std::vector<setup::win::unique_handle> old;
  std::vector<HANDLE> handles;
  for (DWORD id : running(target)) {
    old.emplace_back(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
    if (!old.back()) continue;
    ::WaitForInputIdle(old.back().get(), static_cast<DWORD>(limit));
    handles.push_back(old.back().get());
  }
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) {
    say("nothing to watch");
    return 1;
  }
  say("watching");
  if (::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                               static_cast<DWORD>(limit)) == WAIT_TIMEOUT) {
    say("not ended");
    return 1;
  }
  const double ended = now_ms();
  while (now_ms() - ended < limit) {
    std::vector<DWORD> started = running(target);
    if (!started.empty()) {
      char line[64];
      std::snprintf(line, sizeof line, "downtime %.2f", now_ms() - ended);
      say(line);
      end_when_idle(started, static_cast<DWORD>(limit));
      return 0;
    }
    ::Sleep(0);
  }
  say("no restart");
  return 1;
}
