// The run's log file: its line form, appending across opens, and a log that cannot be written.
#include "win/log_file.h"

#include <array>

#include "support/test_support.h"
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

}  // namespace
}  // namespace setup
