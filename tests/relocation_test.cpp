// Relocation end to end: the built setup copied into a private install folder and started.
#include <windows.h>

#include <array>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "launch/launch.h"
#include "support/test_support.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::TempDir;

// Starts the built setup inside a private profile and follows its decisions through a trace file,
// whose lines hold a process id, a space and a text. RelocationTest prepares the folders and the
// environment, and run_setup watches the first process until it writes "relocated" or a line
// starting with "mode ". One test then waits for the second process's mode line and checks its
// command line; the other checks that a single process wrote all the lines. The trace is polled
// because the processes writing it are separate from the test.
struct TraceLine {
  uint32_t pid;
  std::string text;
};

// A missing file gives no lines, so polling can begin before the setup has written anything. Lines
// without a space are skipped; "12 mode uninstall" becomes pid 12 and the text "mode uninstall".
std::vector<TraceLine> read_trace(const std::wstring& path) {
  std::vector<TraceLine> lines;
  std::istringstream in(testing::read_file(path).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    lines.push_back(
        {static_cast<uint32_t>(std::stoul(line.substr(0, space))), line.substr(space + 1)});
  }
  return lines;
}

// Waits until a process other than `first_pid` has written its mode line; returns its lines.
std::vector<TraceLine> wait_for_child(const std::wstring& trace, uint32_t first_pid) {
  // 300 rounds of 100 ms allow about 30 seconds. After that the caller gets whatever the trace
  // holds, and its own checks report what is absent.
  for (int i = 0; i < 300; ++i) {
    std::vector<TraceLine> lines = read_trace(trace);
    for (const TraceLine& l : lines) {
      if (l.pid != first_pid && l.text.starts_with("mode ")) return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return read_trace(trace);
}

// Waits after terminating, because TerminateProcess returns before the process is gone and Windows
// will not delete the file of a running program. The wait is why SYNCHRONIZE is asked for. A
// process that can no longer be opened is left alone.
void end_process(uint32_t pid) {
  win::unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process) return;
  ::TerminateProcess(process.get(), 0);
  ::WaitForSingleObject(process.get(), 10000);
}

// A private profile: LOCALAPPDATA, TMP and TEMP point into a temporary folder, and the
// setup writes its start-up decisions to a trace file there.
class RelocationTest : public ::testing::Test {
 protected:
  RelocationTest()
      : local_(root_ / L"Local"),
        temp_(root_ / L"Temp"),
        trace_(root_ / L"trace.txt"),
        local_app_data_(L"LOCALAPPDATA", local_),
        tmp_(L"TMP", temp_),
        temp_env_(L"TEMP", temp_),
        trace_env_(L"VORLEN_SETUP_LAUNCH_TRACE", trace_),
        browser_(L"VORLEN_SETUP_BROWSER", L"none") {
    // The temporary folder has to exist, or the setup could not place its copy there.
    testing::make_dirs(join_path(local_, L"Vorlen"));
    testing::make_dirs(temp_);
  }

  // The path must have a parent folder, which is created if needed, and a file already there is
  // overwritten. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  std::wstring place_setup(const std::wstring& path) {
    testing::make_dirs(*parent_path(path));
    EXPECT_TRUE(::CopyFileW(testing::built_setup_path().c_str(), path.c_str(), FALSE));
    return path;
  }

  // Runs the program until it has written its mode line, then ends it; a relocating one waits
  // for its copy and is left running in first_process_.
  std::vector<TraceLine> run_setup(const std::wstring& program, const std::wstring& arguments) {
    win::unique_handle process = testing::start_process(program, arguments);
    if (!process) return {};
    uint32_t pid = ::GetProcessId(process.get());
    std::vector<TraceLine> lines;
    bool relocated = false;
    for (int i = 0; i < 300; ++i) {
      lines = read_trace(trace_);
      bool decided = false;
      for (const TraceLine& l : lines) {
        if (l.pid != pid) continue;
        if (l.text == "relocated") decided = relocated = true;
        if (l.text.starts_with("mode ")) decided = true;
      }
      if (decided) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    first_pid_ = pid;
    if (relocated) {
      first_process_ = std::move(process);
      return lines;
    }
    end_process(pid);
    return lines;
  }

  // The first process's exit code once it has ended (within 30 s), or nothing.
  std::optional<DWORD> first_exit_code() {
    DWORD code = 0;
    if (::WaitForSingleObject(first_process_.get(), 30000) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(first_process_.get(), &code)) {
      return std::nullopt;
    }
    return code;
  }

  TempDir root_;
  std::wstring local_;
  std::wstring temp_;
  std::wstring trace_;
  testing::ScopedEnvironment local_app_data_, tmp_, temp_env_, trace_env_, browser_;
  uint32_t first_pid_ = 0;
  win::unique_handle first_process_;
};

void end_process_with(uint32_t pid, UINT code) {
  win::unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(process);
  ::TerminateProcess(process.get(), code);
  ::WaitForSingleObject(process.get(), 10000);
}

TEST_F(RelocationTest, UninstallerInTheInstallFolderRestartsFromTheTemporaryFolder) {
  std::wstring uninstaller = place_setup(join_path(local_, L"Vorlen\\uninstall.exe"));
  std::vector<TraceLine> first = run_setup(uninstaller, L"--uninstall");
  ASSERT_TRUE(first_process_) << "the uninstaller did not hand over";
  std::vector<TraceLine> lines = wait_for_child(trace_, first_pid_);

  std::wstring copy = join_path(temp_, relocated_copy_name(first_pid_));
  ASSERT_TRUE(testing::path_exists(copy));
  bool first_relocated = false;
  const TraceLine* child_command = nullptr;
  const TraceLine* child_mode = nullptr;
  for (const TraceLine& l : lines) {
    if (l.pid == first_pid_) {
      if (l.text == "relocated") first_relocated = true;
      EXPECT_FALSE(l.text.starts_with("mode ")) << "the first process went on in place";
    } else if (child_command == nullptr) {
      child_command = &l;
    } else if (l.text.starts_with("mode ")) {
      child_mode = &l;
    }
  }
  EXPECT_TRUE(first_relocated);
  ASSERT_NE(child_command, nullptr);
  // The copy writes to the same log (the default one here) and knows who waits for it.
  const std::wstring passed[] = {L"--log", win::quoted_program(join_path(temp_, DEFAULT_LOG_NAME)),
                                 waiting_uninstaller_argument(uninstaller)};
  EXPECT_EQ(child_command->text, win::to_utf8(relocated_command_line(copy, passed)));
  ASSERT_NE(child_mode, nullptr);
  EXPECT_EQ(child_mode->text, "mode uninstall");
  // With the page as without it, the uninstaller waits for its copy and ends with its code.
  EXPECT_EQ(::WaitForSingleObject(first_process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  end_process_with(child_command->pid, 1602);
  EXPECT_EQ(first_exit_code(), 1602u);
  ::DeleteFileW(copy.c_str());
}

TEST_F(RelocationTest, RunsInPlaceWhenRelocationDoesNotApply) {
  struct Case {
    const char* name;
    std::wstring program;
    std::wstring arguments;
    bool unset_local_app_data;
    bool temp_not_writable;
  };
  // Programs are relative to root_, so Local\Vorlen is the install folder under the private
  // LOCALAPPDATA. The cases differ in what rules relocation out: the folder, the --relocated
  // argument, the missing variable, the program itself or a failing copy.
  const Case cases[] = {
      {"another folder", L"Other\\uninstall.exe", L"--uninstall", false, false},
      {"already relocated", L"Local\\Vorlen\\uninstall.exe", L"--uninstall --relocated", false,
       false},
      {"LOCALAPPDATA unset", L"Local\\Vorlen\\uninstall.exe", L"--uninstall", true, false},
      {"not an uninstaller", L"Local\\Vorlen\\vorlen-setup.exe", L"", false, false},
      {"temporary folder not writable", L"Local\\Vorlen\\uninstall.exe", L"--uninstall", false,
       true},
  };
  // The trace is removed before each case, because lines left by the previous one carry another
  // pid and would fail the check below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::DeleteFileW(trace_.c_str());
    std::wstring program = place_setup(root_ / c.program);
    // Held in optionals so that only the cases that ask for it change the environment, and only
    // until the end of this pass.
    std::optional<testing::ScopedEnvironment> unset;
    if (c.unset_local_app_data) unset.emplace(L"LOCALAPPDATA", std::nullopt);
    // A temporary folder that does not exist makes the copy fail.
    std::optional<testing::ScopedEnvironment> tmp, temp;
    if (c.temp_not_writable) {
      tmp.emplace(L"TMP", root_ / L"missing");
      temp.emplace(L"TEMP", root_ / L"missing");
    }
    std::vector<TraceLine> lines = run_setup(program, c.arguments);
    // back() below needs at least one line.
    ASSERT_FALSE(lines.empty());
    // A line with another pid would mean that a second process had been started.
    for (const TraceLine& l : lines) EXPECT_EQ(l.pid, first_pid_) << l.text;
    EXPECT_TRUE(lines.back().text.starts_with("mode ")) << lines.back().text;
    EXPECT_FALSE(testing::path_exists(join_path(temp_, relocated_copy_name(first_pid_))));
  }
}

// A copy killed from outside can read as 0: the waiting uninstaller says 0 only when the entry
// and the program are gone.
TEST(WaitingUninstaller, ZeroOnlyWhenTheEntryAndTheProgramAreGone) {
  struct Case {
    const char* name;
    int copy_code;
    bool entry;
    bool program;
    int expected;
  };
  const auto cases = std::to_array<Case>({
      {"uninstalled", 0, false, false, 0},
      {"entry left", 0, true, false, 1},
      {"program left", 0, false, true, 1},
      {"both left", 0, true, true, 1},
      {"a failure keeps its code", 1618, true, true, 1618},
      {"a failure with nothing left", 32, false, false, 32},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RegistrySandbox registry;
    TempDir dir;
    const std::wstring install = dir / L"Vorlen";
    testing::make_dirs(install);
    if (c.program) testing::write_file(join_path(install, MAIN_BINARY_NAME), "MZ");
    if (c.entry) {
      ASSERT_TRUE(win::create_key(HKEY_CURRENT_USER, UNINSTALL_KEY_PATH).has_value());
    }
    EXPECT_EQ(checked_uninstall_code(c.copy_code, install), c.expected);
  }
}

}  // namespace
}  // namespace setup
