// Benchmark: a reinstall over a running Vorlen, asking it to close against the old waiting only,
// and a Vorlen that ignores the asking. Run by bench/closing.sh (needs a display for windows).
// Usage: closing_bench <install root> <program that refuses to close>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/product.h"
#include "install/install.h"
#include "processes/processes.h"
#include "win/com.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Records when each step began, so that the closing step can be timed inside a whole run.
class TimingShell : public ShellHandle {
 public:
  void report_progress(const Progress& progress) override {
    steps_.push_back({Clock::now(), progress.label});
  }
  std::string version() const override { return std::string(APP_VERSION); }
  SetupState* state() override { return nullptr; }
  void exit(int) override {}
  // Seconds from the first step (closing Vorlen) to the second.
  double closing_seconds() const {
    if (steps_.size() < 2) return 0;
    return std::chrono::duration<double>(steps_[1].at - steps_[0].at).count();
  }

 private:
  struct Step {
    Clock::time_point at;
    std::string label;
  };
  std::vector<Step> steps_;
};

// The closing as it was before the asking: wait out the grace period, then taskkill.
void close_by_waiting_only(const std::wstring& target, std::chrono::seconds grace_period) {
  const auto deadline = Clock::now() + grace_period;
  ProcessSnapshot snapshot;
  for (;;) {
    snapshot = take_process_snapshot();
    if (count_running_instances(target, snapshot) == 0) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
  }
  std::wstring taskkill = join_path(win::system_dir(), L"taskkill.exe");
  for (uint32_t id : vorlen_process_ids(target, snapshot)) {
    (void)win::run_for_output(
        {.program = taskkill,
         .command_line = L"\"" + taskkill + L"\" /PID " + win::decimal_text(id) + L" /F",
         .flags = CREATE_NO_WINDOW});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds{400});
}

// Starts the program and waits until it has a top-level window, as a Vorlen long running has.
std::optional<win::unique_process_information> start_with_window(const std::wstring& program,
                                                                 const std::wstring& arguments) {
  auto started = win::start_process(
      {.program = program, .command_line = L"\"" + program + L"\" " + arguments});
  if (!started) return std::nullopt;
  DWORD id = ::GetProcessId(started->process.get());
  for (int i = 0; i < 200; ++i) {
    struct Search {
      DWORD id;
      bool found;
    } search{id, false};
    ::EnumWindows(
        [](HWND window, LPARAM address) -> BOOL {
          auto* s = reinterpret_cast<Search*>(address);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner == s->id) s->found = true;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    ::Sleep(50);
  }
  ::Sleep(300);  // through its start-up, into its message loop
  return std::move(*started);
}

void end(win::unique_process_information& process) {
  ::TerminateProcess(process.process.get(), 0);
  ::WaitForSingleObject(process.process.get(), 5000);
}

int run(const std::wstring& root, const std::wstring& refusing_program) {
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", root.c_str());
  const std::wstring program = join_path(join_path(root, L"Vorlen"), MAIN_BINARY_NAME);
  win::ScopedComApartment apartment;
  TimingShell first;
  if (!run_install(first, InstallOptions{}).result) return 1;

  // The sample Vorlen, running, under the old closing and then under a whole reinstall.
  auto sample = start_with_window(program, L"");
  if (!sample) return 1;
  auto start = Clock::now();
  close_by_waiting_only(program, INSTALL_GRACE_PERIOD);
  double old_closing = seconds_since(start);

  sample = start_with_window(program, L"");
  if (!sample) return 1;
  TimingShell reinstall;
  start = Clock::now();
  Result<> done = run_install(reinstall, InstallOptions{}).result;
  double whole = seconds_since(start);
  if (!done) return 1;
  DWORD exit_code = 1;
  ::GetExitCodeProcess(sample->process.get(), &exit_code);

  // Nothing running: the rest of the reinstall, for the old path's whole run.
  TimingShell idle;
  start = Clock::now();
  if (!run_install(idle, InstallOptions{}).result) return 1;
  double idle_whole = seconds_since(start);

  std::printf("reinstall over the running sample Vorlen (grace period %lld s)\n",
              static_cast<long long>(INSTALL_GRACE_PERIOD.count()));
  std::printf("  closing, waiting only (before):  %6.2f s\n", old_closing);
  std::printf("  closing, asking first (now):     %6.2f s  (sample's own exit code %lu)\n",
              reinstall.closing_seconds(), exit_code);
  std::printf("  ratio before/now:                %6.1f x\n",
              old_closing / reinstall.closing_seconds());
  std::printf("  whole reinstall now:             %6.2f s\n", whole);
  std::printf(
      "  whole reinstall before (closing + a reinstall with nothing running %.2f s): "
      "%.2f s\n",
      idle_whole, old_closing + idle_whole);

  // A Vorlen that refuses: asked, then forced as before.
  const std::wstring refusing = join_path(join_path(root, L"Vorlen"), MAIN_BINARY_NAME);
  if (!::CopyFileW(refusing_program.c_str(), refusing.c_str(), FALSE)) return 1;
  const std::wstring log = L"\"" + join_path(root, L"refusing.txt") + L"\"";
  auto stubborn = start_with_window(refusing, L"refuse " + log);
  if (!stubborn) return 1;
  start = Clock::now();
  close_by_waiting_only(refusing, INSTALL_GRACE_PERIOD);
  double refusing_old = seconds_since(start);
  stubborn = start_with_window(refusing, L"refuse " + log);
  if (!stubborn) return 1;
  start = Clock::now();
  CloseReport report = close_running_vorlen_reporting(refusing, INSTALL_GRACE_PERIOD);
  double refusing_now = seconds_since(start);
  std::printf("a Vorlen that refuses to close\n");
  std::printf("  closing, waiting only (before):  %6.2f s\n", refusing_old);
  std::printf("  closing, asking first (now):     %6.2f s  (%zu windows asked, %zu forced)\n",
              refusing_now, report.windows_asked, report.taskkill_runs);
  std::printf("  ratio now/before:                %6.2f x\n", refusing_now / refusing_old);
  end(*stubborn);
  return 0;
}

}  // namespace
}  // namespace setup

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: closing_bench <install root> <program that refuses to close>\n");
    return 64;
  }
  return setup::run(argv[1], argv[2]);
}
