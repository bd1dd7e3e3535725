// The finishing window: its bar position for a run's percentage, and the window itself under a
// display (tests/run-with-display; tests/host/finishing_test.py shows it from the setup).
#include "shell/finishing_dialog.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "core/language.h"
#include "core/setup_texts.h"

namespace setup {
namespace {

TEST(FinishingDialog, BarPositionIsTheWholePercentHeldInRange) {
  struct Case {
    double percent;
    int position;
  };
  const auto cases = std::to_array<Case>({
      {0, 0},
      {2, 2},
      {49.4, 49},
      {49.5, 50},
      {99.6, 100},
      {100, 100},
      {-3, 0},
      {250, 100},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 100},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(finishing_bar_position(c.percent), c.position);
  }
}

// Polls `check` until it holds or `bound` has passed: the window's own changes are the signal.
bool becomes_true(const std::function<bool()>& check, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool windows_available() {
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                 nullptr, nullptr, nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

// The window shows the setup's own icon (this test carries the setup's resources) and its bar
// follows the run; it goes once told that the run has ended.
TEST(FinishingWindow, HasTheSetupsIconAndFollowsTheRun) {
  if (!windows_available()) GTEST_SKIP() << "no display for windows: tests/run-with-display";
  const std::wstring title(finishing_texts(user_language()).title);
  std::unique_ptr<FinishingDialog> dialog = FinishingDialog::show(30);
  ASSERT_NE(dialog, nullptr);
  HWND window = nullptr;
  ASSERT_TRUE(becomes_true([&] { return (window = ::FindWindowW(nullptr, title.c_str())); },
                           std::chrono::seconds(20)));
  EXPECT_TRUE(becomes_true([&] { return ::SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0; },
                           std::chrono::seconds(10)))
      << "the system's default icon";
  EXPECT_NE(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
  HWND bar = ::FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(becomes_true([&] { return ::SendMessageW(bar, PBM_GETPOS, 0, 0) == 30; },
                           std::chrono::seconds(10)));
  dialog->set_progress(82);
  EXPECT_TRUE(becomes_true([&] { return ::SendMessageW(bar, PBM_GETPOS, 0, 0) == 82; },
                           std::chrono::seconds(10)));
  dialog->close();
  EXPECT_TRUE(becomes_true([&] { return !::IsWindow(window); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace setup
