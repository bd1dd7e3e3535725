// launch_vorlen and exit_setup as the page calls them.
#include "commands/launch_exit.h"

#include <windows.h>

#include <thread>

#include "core/paths.h"
#include "install/layout.h"
#include "support/recording_shell.h"
#include "support/test_support.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::RecordingShell;
using testing::TempDir;

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest()
      : log_(L"VORLEN_FAKE_BROWSER_LOG", log_path()), ms_(L"VORLEN_FAKE_BROWSER_MS", L"0") {
    LayoutSources sources;
    sources.known_folder = [this](KnownFolder) -> std::optional<std::wstring> {
      return root_.path();
    };
    sources.environment_variable = [this](std::wstring_view name) -> std::optional<std::wstring> {
      // The flag is read at each call through this, so a test can clear it after construction and
      // the next lookup finds no variable.
      if (name == L"LOCALAPPDATA" && has_local_app_data_) return root_ / L"Local";
      return std::nullopt;
    };
    set_layout_sources_for_testing(sources);
  }
  ~LaunchTest() override { set_layout_sources_for_testing(std::nullopt); }

  std::wstring log_path() const { return root_ / L"launched.log"; }
  std::wstring install_dir() const { return root_ / L"Local\\Vorlen"; }

  // The log of the started stand-in, once it has written it.
  std::optional<std::string> wait_for_log() {
    for (int i = 0; i < 100; ++i) {
      // The file can exist before it is complete, so the text counts only once its "cwd: " line
      // has begun. 100 tries 50 ms apart wait about five seconds.
      if (auto text = testing::read_file(log_path());
          text && text->find("cwd: ") != std::string::npos) {
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // Must stay declared before log_, whose initializer calls log_path() and so reads root_; members
  // are built in declaration order.
  TempDir root_;
  testing::ScopedEnvironment log_, ms_;
  bool has_local_app_data_ = true;
  SetupState state_{SetupMode::install, LaunchFlags{}};
  RecordingShell shell_{&state_};
};

TEST_F(LaunchTest, StartsTheProgramAloneInItsFolder) {
  testing::make_dirs(install_dir());
  const std::wstring program = join_path(install_dir(), L"vorlen.exe");
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"fake_browser").c_str(), program.c_str(), FALSE));
  Result<> launched = launch_vorlen(shell_);
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  std::optional<std::string> log = wait_for_log();
  ASSERT_TRUE(log.has_value());
  std::string expected_line =
      "\"" + win::to_utf8(program) + "\"\ncwd: " + win::to_utf8(install_dir());
  // Only trailing line ends are cut off. The rest must match in full, so an extra argument after
  // the quoted path would fail here.
  EXPECT_EQ(log->substr(0, log->find_last_not_of("\r\n") + 1), expected_line);
  EXPECT_TRUE(shell_.exit_codes().empty());
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(LaunchTest, MissingProgramGivesTheIoText) {
  testing::make_dirs(install_dir());
  Result<> launched = launch_vorlen(shell_);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text(), SetupError::io(ERROR_FILE_NOT_FOUND).text());
  // ERROR_FILE_NOT_FOUND is 2, the number expected in the text.
  EXPECT_NE(launched.error().text().find(" (os error 2)"), std::string::npos);
}

TEST_F(LaunchTest, LocalAppDataUnset) {
  has_local_app_data_ = false;
  Result<> launched = launch_vorlen(shell_);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().text(), "LOCALAPPDATA is not set.");
  EXPECT_FALSE(testing::path_exists(log_path()));
}

TEST_F(LaunchTest, ExitSetupAsksTheShellToEndWithZero) {
  exit_setup(shell_, state_);
  EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(shell_.events().empty());
}

}  // namespace
}  // namespace setup
