// Finding the installed Vorlen among running processes, asking it to close, and ending it.
#include "processes/processes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "support/test_support.h"
#include "win/log_file.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

struct MatchCase {
  const wchar_t* target;
  std::optional<std::wstring> exe;
  bool matches;
};

TEST(Processes, IsVorlenProcessByPathRules) {
  const std::wstring target = L"C:\\Users\\u1\\AppData\\Local\\Vorlen\\vorlen.exe";
  const auto cases = std::to_array<MatchCase>({
      {target.c_str(), std::nullopt, false},
      {target.c_str(), target, true},
      // Other separators, repeated or trailing ones: the same components.
      {target.c_str(), L"C:/Users/u1/AppData/Local/Vorlen/vorlen.exe", true},
      {target.c_str(), L"C:\\Users\\\\u1\\AppData\\Local\\Vorlen\\\\vorlen.exe", true},
      // Other letter case of the file name or the folder: the folder rule.
      {target.c_str(), L"C:\\Users\\u1\\AppData\\Local\\Vorlen\\Vorlen.exe", true},
      {target.c_str(), L"c:\\users\\u1\\appdata\\local\\vorlen\\VORLEN.EXE", true},
      // Another folder, another name, a longer or shorter folder.
      {target.c_str(), L"C:\\Users\\u2\\AppData\\Local\\Vorlen\\vorlen.exe", false},
      {target.c_str(), L"C:\\Users\\u1\\AppData\\Local\\Vorlen\\vorlen2.exe", false},
      {target.c_str(), L"C:\\Users\\u1\\AppData\\Local\\Vorlen\\Sub\\vorlen.exe", false},
      {target.c_str(), L"C:\\Users\\u1\\AppData\\Local\\vorlen.exe", false},
      {target.c_str(), L"vorlen.exe", false},
      {target.c_str(), L"", false},
      // A mixed separator is not equal text for the folder rule, but equal components.
      {target.c_str(), L"C:\\Users\\u1\\AppData/Local\\VORLEN\\vorlen.exe", false},
      {target.c_str(), L"C:\\Users\\u1\\AppData/Local\\Vorlen\\vorlen.exe", true},
      // Only A-Z fold: a non-ASCII letter in another case is another folder.
      {L"C:\\Ü\\vorlen.exe", L"C:\\ü\\vorlen.exe", false},
      {L"C:\\Ü\\vorlen.exe", L"c:\\Ü\\Vorlen.EXE", true},
      // The exact rule holds for any file name, the folder rule only for vorlen.exe.
      {L"C:\\Apps\\other.exe", L"C:\\Apps\\other.exe", true},
      {L"C:\\Apps\\other.exe", L"C:\\Apps\\Other.exe", false},
      // A root is a component of its own: C:\a differs from C:a.
      {L"C:\\a\\vorlen2.exe", L"C:a\\vorlen2.exe", false},
  });
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.exe.value_or(L"<none>")) + " for " + win::to_utf8(c.target));
    EXPECT_EQ(is_vorlen_process(c.target, c.exe), c.matches);
    // The snapshot for a target reads only processes listed under a name that may match: no
    // matching executable may be left out by its listed name.
    if (c.matches) {
      EXPECT_TRUE(may_be_vorlen_process(c.target, file_name(*c.exe)));
    }
  }
}

TEST(Processes, OnlyListedNamesThatMayMatchAreRead) {
  struct Case {
    const wchar_t* target;
    const wchar_t* listed;
    bool read;
  };
  const auto cases = std::to_array<Case>({
      {L"C:\\V\\vorlen.exe", L"vorlen.exe", true},
      {L"C:\\V\\vorlen.exe", L"VORLEN.EXE", true},
      {L"C:\\V\\vorlen.exe", L"explorer.exe", false},
      {L"C:\\V\\vorlen.exe", L"vorlen.exe.exe", false},
      {L"C:\\V\\vorlen.exe", L"vorlen", false},
      {L"C:\\V\\vorlen.exe", L"", false},
      // Another target's own name, and vorlen.exe, which the folder rule matches for any target.
      {L"C:\\Apps\\other.exe", L"Other.exe", true},
      {L"C:\\Apps\\other.exe", L"vorlen.exe", true},
      {L"C:\\Apps\\other.exe", L"another.exe", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.listed) + " for " + win::to_utf8(c.target));
    EXPECT_EQ(may_be_vorlen_process(c.target, c.listed), c.read);
  }
}

TEST(Processes, CountsMatchingEntriesOfASnapshot) {
  const std::wstring target = L"C:\\V\\vorlen.exe";
  ProcessSnapshot snapshot = {{1, L"C:\\V\\vorlen.exe"},
                              {2, std::nullopt},
                              {3, L"C:\\W\\vorlen.exe"},
                              {4, L"c:\\v\\Vorlen.exe"}};
  EXPECT_EQ(count_running_instances(target, snapshot), 2u);
  EXPECT_EQ(count_running_instances(target, {}), 0u);
}

TEST(Processes, SnapshotHoldsThisProcessWithItsPath) {
  ProcessSnapshot snapshot = take_process_snapshot();
  std::wstring own = win::try_module_path().value();
  bool found = false;
  for (const ProcessEntry& entry : snapshot) {
    if (entry.id == ::GetCurrentProcessId()) {
      found = true;
      ASSERT_TRUE(entry.path);
      EXPECT_TRUE(win::equals_ascii_ci(*entry.path, own)) << win::to_utf8(*entry.path);
    }
  }
  EXPECT_TRUE(found);
}

TEST(Processes, SnapshotForATargetHoldsOnlyProcessesThatMayBeIt) {
  std::wstring own = win::try_module_path().value();
  ProcessSnapshot all = take_process_snapshot();
  ProcessSnapshot for_own = take_process_snapshot(own);
  ASSERT_GT(all.size(), for_own.size()) << "Wine's own processes are listed under other names";
  bool found = false;
  for (const ProcessEntry& entry : for_own) {
    ASSERT_TRUE(entry.path);
    EXPECT_TRUE(may_be_vorlen_process(own, file_name(*entry.path))) << win::to_utf8(*entry.path);
    if (entry.id == ::GetCurrentProcessId()) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(Processes, IdsOfTheInstalledProgramInSnapshotOrder) {
  const std::wstring target = L"C:\\V\\vorlen.exe";
  ProcessSnapshot snapshot = {{9, L"c:\\v\\VORLEN.exe"},
                              {2, std::nullopt},
                              {3, L"C:\\W\\vorlen.exe"},
                              {4, L"C:\\V\\vorlen.exe"}};
  EXPECT_EQ(vorlen_process_ids(target, snapshot), (std::vector<uint32_t>{9, 4}));
  EXPECT_TRUE(vorlen_process_ids(target, {}).empty());
}

TEST(Processes, MessageTimeOutIsShortAndNeverOutlastsTheGracePeriod) {
  struct Case {
    std::chrono::steady_clock::duration remaining;
    std::chrono::milliseconds time_out;
  };
  const auto cases = std::to_array<Case>({
      {8s, CLOSE_MESSAGE_TIME_OUT},
      {CLOSE_MESSAGE_TIME_OUT, CLOSE_MESSAGE_TIME_OUT},
      {120ms, 120ms},
      {std::chrono::microseconds{1500}, 2ms},  // rounded up: a remaining moment still counts
      {0ms, 0ms},
      {-3s, 0ms},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(std::chrono::nanoseconds(c.remaining).count()) + " ns left");
    EXPECT_EQ(close_message_time_out(c.remaining), c.time_out);
  }
  EXPECT_LE(CLOSE_MESSAGE_TIME_OUT, 1000ms);
}

// A program copied in under a program name and started: a stand-in for a running Vorlen.
class RunningCopy {
 public:
  RunningCopy(const std::wstring& path, long milliseconds)
      : RunningCopy(testing::helper_path(L"sleeper"), path, std::to_wstring(milliseconds)) {}
  RunningCopy(const std::wstring& source, const std::wstring& path, const std::wstring& arguments) {
    testing::make_dirs(parent_path_of(path));
    if (!testing::path_exists(path)) {
      EXPECT_TRUE(::CopyFileW(source.c_str(), path.c_str(), FALSE));
    }
    process_ = testing::start_process(path, arguments);
  }
  ~RunningCopy() {
    if (process_ && !ended(0)) {
      ::TerminateProcess(process_.get(), 0);
      ::WaitForSingleObject(process_.get(), 10000);
    }
  }
  bool ended(DWORD wait_ms) const {
    return ::WaitForSingleObject(process_.get(), wait_ms) == WAIT_OBJECT_0;
  }
  bool started() const { return process_.valid(); }
  // Waits until a GUI program has reached its message loop with nothing left to do: before that,
  // a message sent to its windows waits, and the closing takes it for a hung program. False
  // only when it has not within `wait_ms`; a console program has no such state to wait for.
  bool waiting_for_input(DWORD wait_ms) const {
    return ::WaitForInputIdle(process_.get(), wait_ms) != WAIT_TIMEOUT;
  }
  DWORD id() const { return ::GetProcessId(process_.get()); }
  std::optional<DWORD> exit_code() const {
    DWORD code = 0;
    if (!ended(0) || !::GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return code;
  }

 private:
  static std::wstring parent_path_of(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
  }
  win::unique_handle process_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Between the last process list and the forcing, a process may end and its id pass to another
// program: only an id that still names the installed program is forced.
TEST(Processes, OnlyAnIdThatStillNamesTheProgramIsOpenedForForcing) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  RunningCopy vorlen(target, -1);
  RunningCopy other(dir.path() + L"\\other\\notes.exe", -1);
  ASSERT_TRUE(vorlen.started() && other.started());
  EXPECT_TRUE(open_if_still_vorlen(target, vorlen.id()));
  EXPECT_FALSE(open_if_still_vorlen(target, other.id()));
}

TEST(Processes, NothingRunningMeansOneSnapshotAndNoForcing) {
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  CloseReport report = close_running_vorlen_reporting(dir / L"vorlen.exe", 8s);
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(report.snapshots, 1u);
  EXPECT_EQ(report.taskkill_runs, 0u);
  EXPECT_EQ(report.outcome, CloseOutcome::gone);
}

TEST(Processes, ProgramEndingWithinTheGracePeriodIsNotForced) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  RunningCopy vorlen(target, 2000);
  ASSERT_TRUE(vorlen.started());
  auto start = std::chrono::steady_clock::now();
  CloseReport report = close_running_vorlen_reporting(target, 8s);
  double elapsed = seconds_since(start);
  EXPECT_GE(elapsed, 1.5);
  EXPECT_LT(elapsed, 4.0);
  EXPECT_GT(report.snapshots, 5u);
  EXPECT_EQ(report.taskkill_runs, 0u);
  EXPECT_EQ(report.outcome, CloseOutcome::gone);
  EXPECT_TRUE(vorlen.ended(0));
}

TEST(Processes, InstancesThatNeverEndAreForcedEachOnce) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  RunningCopy first(target, -1);
  RunningCopy second(target, -1);
  ASSERT_TRUE(first.started() && second.started());
  EXPECT_EQ(count_running_instances(target, take_process_snapshot()), 2u);
  auto start = std::chrono::steady_clock::now();
  CloseReport report = close_running_vorlen_reporting(target, 1s);
  EXPECT_GE(seconds_since(start), 1.0);
  EXPECT_EQ(report.taskkill_runs, 2u);
  EXPECT_EQ(report.outcome, CloseOutcome::forced);
  EXPECT_EQ(report.findings.still_running, std::vector<uint32_t>{});
  // Forcing only starts a process's end: the closing returns once both are gone.
  EXPECT_TRUE(first.ended(0));
  EXPECT_TRUE(second.ended(0));
}

// Waits, a look every 20 ms, until `seen` is true; false when it is not within 20 s.
template <class Seen>
bool wait_until(Seen seen) {
  for (int look = 0; look < 1000; ++look) {
    if (seen()) return true;
    ::Sleep(20);
  }
  return seen();
}

// A Vorlen started while the closing waits for the first one is found at the next reading of the
// process list and asked in turn; neither ends, so both are forced at the end of the grace period.
TEST(Processes, VorlenStartedWhileTheClosingWaitsIsAskedAndForced) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  const std::wstring log = dir / L"closing.log";
  ASSERT_EQ(win::open_run_log(log), static_cast<DWORD>(ERROR_SUCCESS));
  RunningCopy first(target, -1);
  ASSERT_TRUE(first.started());
  const std::string first_asked =
      "asked Vorlen to close: process " + std::to_string(first.id()) + "\r\n";
  CloseReport report;
  auto start = std::chrono::steady_clock::now();
  std::thread closing([&] { report = close_running_vorlen_reporting(target, 4s); });
  // The closing writes whom it asked to the log once it has asked: from then on it waits.
  bool waiting = wait_until(
      [&] { return testing::read_file(log).value_or("").find(first_asked) != std::string::npos; });
  std::unique_ptr<RunningCopy> second;
  if (waiting) second = std::make_unique<RunningCopy>(target, -1);
  closing.join();
  double elapsed = seconds_since(start);
  // Another log takes this one's place, so that its file is not held.
  ASSERT_EQ(win::open_run_log(L"NUL"), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(second && second->started());

  const std::vector<uint32_t> both{first.id(), second->id()};
  EXPECT_EQ(report.findings.running, both);
  EXPECT_EQ(report.findings.asked, both);
  EXPECT_EQ(report.findings.forced, both);
  EXPECT_EQ(report.taskkill_runs, 2u);
  EXPECT_EQ(report.outcome, CloseOutcome::forced);
  EXPECT_NE(testing::read_file(log).value_or("").find("asked Vorlen to close: process " +
                                                      std::to_string(second->id()) + "\r\n"),
            std::string::npos);
  // Not forced before the grace period has passed.
  EXPECT_GE(elapsed, 4.0);
  EXPECT_TRUE(first.ended(0));
  EXPECT_TRUE(second->ended(0));
}

// Holds a process's end as a debugger does: its end is not complete while the debugger has not
// answered the exit event, so a forced process stays for as long as `release` is not called.
class DebuggerHoldingTheEnd {
 public:
  explicit DebuggerHoldingTheEnd(DWORD process_id)
      : thread_([this, process_id] { debug(process_id); }) {
    ::WaitForSingleObject(attached_.get(), 10000);
  }
  ~DebuggerHoldingTheEnd() {
    release();
    thread_.join();
  }
  bool attached() const { return attached_ok_; }
  void release() { ::SetEvent(released_.get()); }

 private:
  void debug(DWORD process_id) {
    attached_ok_ = ::DebugActiveProcess(process_id);
    ::DebugSetProcessKillOnExit(FALSE);
    ::SetEvent(attached_.get());
    if (!attached_ok_) return;
    for (;;) {
      DEBUG_EVENT event{};
      if (!::WaitForDebugEvent(&event, 100)) {
        if (::WaitForSingleObject(released_.get(), 0) == WAIT_OBJECT_0) break;
        continue;
      }
      if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
        ::WaitForSingleObject(released_.get(), INFINITE);
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        break;
      }
      if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        ::CloseHandle(event.u.CreateProcessInfo.hFile);
      } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
        ::CloseHandle(event.u.LoadDll.hFile);
      }
      ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
    }
    ::DebugActiveProcessStop(process_id);
  }

  win::unique_handle attached_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  win::unique_handle released_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> attached_ok_ = false;
  std::thread thread_;
};

TEST(Processes, ForcedProgramThatDoesNotEndFailsAsStillRunning) {
  SKIP_UNDER_WINE(
      "a debuggee ends at once when forced; Windows completes its end only once the debugger "
      "has answered the exit event");
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  RunningCopy vorlen(target, -1);
  ASSERT_TRUE(vorlen.started());
  DebuggerHoldingTheEnd debugger(vorlen.id());
  ASSERT_TRUE(debugger.attached());
  auto start = std::chrono::steady_clock::now();
  CloseReport report = close_running_vorlen_reporting(target, 0s);
  double elapsed = seconds_since(start);
  EXPECT_EQ(report.taskkill_runs, 1u);
  EXPECT_EQ(report.outcome, CloseOutcome::still_running);
  EXPECT_EQ(report.findings.still_running, std::vector<uint32_t>{vorlen.id()});
  EXPECT_FALSE(vorlen.ended(0));
  // Bounded: the wait for the forced end, not more.
  EXPECT_GE(elapsed, std::chrono::duration<double>(FORCED_END_WAIT).count());
  EXPECT_LT(elapsed, std::chrono::duration<double>(FORCED_END_WAIT).count() + 3.0);
  debugger.release();
  EXPECT_TRUE(vorlen.ended(10000));
}

TEST(Processes, VorlenInAnotherFolderIsNeitherCountedNorEnded) {
  TempDir dir;
  RunningCopy elsewhere(dir / L"Other\\vorlen.exe", -1);
  ASSERT_TRUE(elsewhere.started());
  const std::wstring target = dir / L"Vorlen\\vorlen.exe";
  EXPECT_EQ(count_running_instances(target, take_process_snapshot()), 0u);
  CloseReport report = close_running_vorlen_reporting(target, 1s);
  EXPECT_EQ(report.snapshots, 1u);
  EXPECT_EQ(report.taskkill_runs, 0u);
  EXPECT_FALSE(elsewhere.ended(500));
}

TEST(Processes, OtherLetterCaseOfTheInstalledPathIsCountedAndEnded) {
  TempDir dir;
  RunningCopy vorlen(dir / L"Vorlen\\Vorlen.exe", -1);
  ASSERT_TRUE(vorlen.started());
  // The target as the layout spells it: another case for the folder and the file name.
  const std::wstring target = win::ascii_lower(dir.path()) + L"\\VORLEN\\vorlen.exe";
  EXPECT_EQ(count_running_instances(target, take_process_snapshot()), 1u);
  CloseReport report = close_running_vorlen_reporting(target, 0s);
  EXPECT_EQ(report.taskkill_runs, 1u);
  EXPECT_TRUE(vorlen.ended(5000));
}

// Whether this process can make windows: under Wine only with a display (tests/run-with-display).
bool windows_available() {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, nullptr);
  if (window == nullptr) return false;
  ::DestroyWindow(window);
  return true;
}

struct WindowCount {
  DWORD process_id;
  size_t windows;
};

BOOL CALLBACK count_window(HWND window, LPARAM count_address) {
  auto* count = reinterpret_cast<WindowCount*>(count_address);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == count->process_id) ++count->windows;
  return TRUE;
}

// Waits until the process has a top-level window, so that the closing finds it.
bool wait_for_window(DWORD process_id) {
  for (int i = 0; i < 200; ++i) {
    WindowCount count{process_id, 0};
    ::EnumWindows(count_window, reinterpret_cast<LPARAM>(&count));
    if (count.windows > 0) return true;
    ::Sleep(50);
  }
  return false;
}

enum class Program { sample, no_window, refusing, hung };

struct ClosingCase {
  const char* name;
  Program program;
  int instances;
  bool elsewhere;  // runs from another folder than the installed program's
  bool force_close;
  CloseOutcome outcome;
  size_t taskkill_runs;
  bool asked;           // each instance's windows get the closing messages
  bool ends_by_itself;  // ends with its own exit code 0, not forced
  bool still_running;   // runs on after the closing
  double min_seconds, max_seconds;
};

constexpr auto GRACE = 3s;
// The grace period, then time for taskkill and the end of what it forced on a busy machine.
constexpr double FORCED_AT_MOST = 3 + 3.0;

// Windows sends a program that it closes for an update WM_QUERYENDSESSION and WM_ENDSESSION with
// ENDSESSION_CLOSEAPP; the setup does the same, then WM_CLOSE, and forces only what stays.
TEST(ClosingWindows, AsksFirstAndForcesOnlyWhatStays) {
  if (!windows_available()) GTEST_SKIP() << "no display for windows: tests/run-with-display";
  const auto cases = std::to_array<ClosingCase>({
      {"nothing running", Program::sample, 0, false, true, CloseOutcome::gone, 0, false, false,
       false, 0, 1.0},
      {"polite sample", Program::sample, 1, false, true, CloseOutcome::gone, 0, true, true, false,
       0, 1.5},
      {"two polite samples", Program::sample, 2, false, true, CloseOutcome::gone, 0, true, true,
       false, 0, 1.5},
      {"no window at all", Program::no_window, 1, false, true, CloseOutcome::forced, 1, false,
       false, false, 3.0, FORCED_AT_MOST},
      {"refuses and ignores WM_CLOSE", Program::refusing, 1, false, true, CloseOutcome::forced, 1,
       true, false, false, 3.0, FORCED_AT_MOST},
      {"never answers", Program::hung, 1, false, true, CloseOutcome::forced, 1, true, false, false,
       3.0, FORCED_AT_MOST},
      {"two that never answer", Program::hung, 2, false, true, CloseOutcome::forced, 2, true, false,
       false, 3.0, FORCED_AT_MOST},
      {"refuses, in another folder", Program::refusing, 1, true, true, CloseOutcome::gone, 0, false,
       false, true, 0, 1.0},
      {"refuses, forcing not allowed", Program::refusing, 1, false, false,
       CloseOutcome::still_running, 0, true, false, true, 3.0, 4.0},
  });
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring target = dir / L"Vorlen\\vorlen.exe";
    const std::wstring path = c.elsewhere ? dir / L"Other\\vorlen.exe" : target;
    const std::wstring log = dir / L"messages.txt";
    std::wstring source = testing::helper_path(L"unwilling_window");
    std::wstring arguments = (c.program == Program::hung ? L"hang \"" : L"refuse \"") + log + L"\"";
    if (c.program == Program::sample) {
      source = testing::embedded_program_path();
      arguments.clear();
    } else if (c.program == Program::no_window) {
      source = testing::helper_path(L"sleeper");
      arguments = L"-1";
    }
    std::vector<std::unique_ptr<RunningCopy>> copies;
    for (int i = 0; i < c.instances; ++i) {
      copies.push_back(std::make_unique<RunningCopy>(source, path, arguments));
      ASSERT_TRUE(copies.back()->started());
      if (c.program != Program::no_window) {
        ASSERT_TRUE(wait_for_window(copies.back()->id()));
        ASSERT_TRUE(copies.back()->waiting_for_input(10000));
      }
    }

    auto start = std::chrono::steady_clock::now();
    CloseReport report = close_running_vorlen_reporting(target, GRACE, c.force_close);
    double elapsed = seconds_since(start);

    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(report.taskkill_runs, c.taskkill_runs);
    // Left running: the installed program's instances that were not forced; a forced one is gone.
    EXPECT_EQ(report.findings.still_running.size(),
              c.still_running && !c.elsewhere ? static_cast<size_t>(c.instances) : 0u);
    EXPECT_GE(elapsed, c.min_seconds);
    EXPECT_LT(elapsed, c.max_seconds);
    if (c.asked) {
      EXPECT_GE(report.windows_asked, static_cast<size_t>(c.instances));
    } else {
      EXPECT_EQ(report.windows_asked, 0u);
    }
    for (const auto& copy : copies) {
      if (c.still_running) {
        EXPECT_FALSE(copy->ended(300));
      } else {
        // A forced program is gone when the closing returns; one that ends by itself may still be
        // finishing its end after it has left the process list.
        EXPECT_TRUE(copy->ended(c.outcome == CloseOutcome::forced ? 0 : 5000));
      }
      if (c.ends_by_itself) {
        EXPECT_EQ(copy->exit_code(), 0u);
      }
    }
    if (c.program == Program::refusing) {
      // Asked: the question, the end of the session it refused (wParam FALSE), then WM_CLOSE.
      std::string expected = c.asked ? "query 1\nend 0 1\nclose\n" : "";
      EXPECT_EQ(testing::read_file(log).value_or(""), expected);
    }
  }
}

}  // namespace
}  // namespace setup
