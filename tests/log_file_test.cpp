// The run's log file: its line form, appending across opens, and a log that cannot be written.
#include "win/log_file.h"

#include <algorithm>
#include <array>

#include "support/test_support.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(LogFile, LinesCarryTheLocalTimeToTheMillisecond) {
  struct Case {
    SYSTEMTIME time;
    const char* line;
    const char* text;
  };
  const auto cases = std::to_array<Case>({
      {{2026, 12, 1, 21, 8, 5, 43, 7}, "exit code 0", "2026-12-21 08:05:43.007 exit code 0\r\n"},
      {{2027, 1, 5, 1, 23, 59, 59, 999}, "", "2027-01-01 23:59:59.999 \r\n"},
      {{999, 2, 0, 3, 0, 0, 0, 0},
       "  2% Closing Vorlen",
       "0999-02-03 00:00:00.000   2% Closing Vorlen\r\n"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(win::log_file_line(c.time, c.line), c.text);
  }
}

// A second run that names the same log appends to it: a deployment tool keeps one log.
TEST(LogFile, AppendsUtf8LinesAcrossOpens) {
  TempDir dir;
  const std::wstring path = dir / L"setup.log";
  testing::write_file(path, "earlier\r\n");
  ASSERT_EQ(win::open_run_log(path), static_cast<DWORD>(ERROR_SUCCESS));
  win::log_line("first \xC3\xBC");
  ASSERT_EQ(win::open_run_log(path), static_cast<DWORD>(ERROR_SUCCESS));
  win::log_line("second");

  std::string text = read_file(path).value_or("");
  ASSERT_TRUE(text.starts_with("earlier\r\n")) << text;
  std::string rest = text.substr(9);
  // "YYYY-MM-DD HH:MM:SS.mmm " is 24 characters.
  size_t second_line = rest.find("\r\n") + 2;
  ASSERT_NE(second_line, std::string::npos + 2) << text;
  EXPECT_EQ(rest.substr(24, second_line - 24), "first \xC3\xBC\r\n");
  EXPECT_EQ(rest.substr(second_line + 24), "second\r\n");
  EXPECT_EQ(rest[4], '-');
  EXPECT_EQ(rest[13], ':');
}

TEST(LogFile, ALogInAMissingFolderIsRefusedAndLinesGoNowhere) {
  TempDir dir;
  const std::wstring written = dir / L"kept.log";
  ASSERT_EQ(win::open_run_log(written), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(win::open_run_log(dir / L"missing\\setup.log"),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  win::log_line("after the refusal");
  EXPECT_FALSE(testing::path_exists(dir / L"missing"));
  // The refused log does not replace the open one.
  EXPECT_NE(read_file(written).value_or("").find("after the refusal"), std::string::npos);
}

// The open log keeps no one from deleting or moving its file or folder (an uninstall removing
// the folder it lies in), and it shares reading and writing with a tool that follows it.
TEST(LogFile, TheOpenLogSharesReadingWritingAndDeleting) {
  TempDir dir;
  testing::make_dirs(dir / L"logs");
  const std::wstring path = dir / L"logs\\setup.log";
  ASSERT_EQ(win::open_run_log(path), static_cast<DWORD>(ERROR_SUCCESS));
  win::log_line("first");
  {
    win::unique_handle follower(
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(follower) << ::GetLastError();
  }
  EXPECT_TRUE(::MoveFileExW(path.c_str(), (dir / L"logs\\moved.log").c_str(), 0))
      << ::GetLastError();
  EXPECT_TRUE(::DeleteFileW((dir / L"logs\\moved.log").c_str())) << ::GetLastError();
  win::log_line("after the file went");
  ASSERT_EQ(win::open_run_log(dir / L"kept.log"), static_cast<DWORD>(ERROR_SUCCESS));
}

// A reader that holds the log without sharing writing: the log cannot be opened, and the run
// goes on without it.
TEST(LogFile, ALogHeldByAReaderIsRefused) {
  TempDir dir;
  const std::wstring path = dir / L"held.log";
  testing::write_file(path, "kept\r\n");
  win::unique_handle reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader);
  EXPECT_EQ(win::open_run_log(path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  win::log_line("nowhere");
  reader.reset();
  EXPECT_EQ(read_file(path), "kept\r\n");
}

// A log inside the install folder would be moved away or replaced with the program files, and one
// on a shortcut would write log lines into a file that the run writes: refused whatever the
// path's spelling, by the identity of the file and of the folders that hold it. A log that this
// call made is deleted again, and a refused one writes nothing.
TEST(LogFile, FilesOfTheInstallFolderAndTheShortcutsAreRefusedHoweverSpelled) {
  TempDir dir;
  const std::wstring install = dir / L"Local\\Vorlen";
  const std::wstring desktop_link = dir / L"Desktop\\Vorlen.lnk";
  const std::wstring start_link = dir / L"Programs\\Vorlen.lnk";
  testing::make_dirs(install + L"\\sub");
  testing::make_dirs(dir / L"Desktop");
  testing::make_dirs(dir / L"Programs");
  testing::make_dirs(dir / L"Local\\Vorlen Logs");
  testing::write_file(install + L"\\vorlen.exe", "MZ program");
  testing::write_file(desktop_link, "link");
  const win::LogGuard guard{.folder = install,
                            .files = {install + L"\\vorlen.exe", start_link, desktop_link}};
  using win::LogRefusal;
  struct Case {
    std::wstring log;
    LogRefusal refusal;
  };
  std::wstring forward = install + L"\\uninstall.log";
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  const auto cases = std::to_array<Case>({
      {install + L"\\uninstall.log", LogRefusal::inside_folder},
      {install + L"\\vorlen.exe", LogRefusal::inside_folder},
      {dir / L"Local\\VORLEN\\vorlen.exe", LogRefusal::inside_folder},
      {install + L"\\sub\\x.log", LogRefusal::inside_folder},
      {L"\\\\?\\" + install + L"\\vorlen.exe", LogRefusal::inside_folder},
      {install + L"\\sub\\..\\vorlen.exe", LogRefusal::inside_folder},
      {forward, LogRefusal::inside_folder},
      {desktop_link, LogRefusal::written_file},
      {L"\\\\?\\" + desktop_link, LogRefusal::written_file},
      {dir / L"Programs\\vorlen.LNK", LogRefusal::written_file},
      {dir / L"Local\\Vorlen.log", LogRefusal::none},
      {dir / L"Local\\Vorlen Logs\\setup.log", LogRefusal::none},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.log));
    const bool existed = testing::path_exists(c.log);
    LogRefusal refusal = LogRefusal::inside_folder;
    ASSERT_EQ(win::open_run_log(c.log, guard, refusal), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(refusal, c.refusal);
    win::log_line("a line");
    if (c.refusal == LogRefusal::none) continue;
    EXPECT_EQ(testing::path_exists(c.log), existed) << "a refused log stayed made";
  }
  EXPECT_EQ(read_file(install + L"\\vorlen.exe"), "MZ program");
  EXPECT_EQ(read_file(desktop_link), "link");
}

}  // namespace
}  // namespace setup
