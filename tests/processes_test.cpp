// Finding the installed Vorlen among running processes, and ending it.
#include "processes/processes.h"

#include <array>
#include <chrono>

#include "support/test_support.h"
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

// A sleeper copied in under a program name and started: a stand-in for a running Vorlen.
class RunningCopy {
 public:
  RunningCopy(const std::wstring& path, long milliseconds) {
    testing::make_dirs(parent_path_of(path));
    if (!testing::path_exists(path)) {
      EXPECT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), path.c_str(), FALSE));
    }
    process_ = testing::start_process(path, std::to_wstring(milliseconds));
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

 private:
  static std::wstring parent_path_of(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
  }
  win::unique_handle process_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Processes, NothingRunningMeansOneSnapshotAndNoForcing) {
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  CloseReport report = close_running_vorlen_reporting(dir / L"vorlen.exe", 8s);
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(report.snapshots, 1u);
  EXPECT_EQ(report.taskkill_runs, 0u);
  EXPECT_FALSE(report.paused);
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
  EXPECT_FALSE(report.paused);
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
  EXPECT_GE(seconds_since(start), 1.4);  // the grace period, then the pause after forcing
  EXPECT_EQ(report.taskkill_runs, 2u);
  EXPECT_TRUE(report.paused);
  EXPECT_TRUE(first.ended(5000));
  EXPECT_TRUE(second.ended(5000));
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

}  // namespace
}  // namespace setup
