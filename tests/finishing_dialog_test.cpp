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
#include <string>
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

// The closing step waits for Vorlen for as long as it takes: the bar then moves without a value.
TEST(FinishingDialog, ViewWaitsOnlyWhileTheClosingStepRuns) {
  struct Case {
    Progress progress;
    bool waiting;
  };
  const auto cases = std::to_array<Case>({
      {{2, "Closing Vorlen", "closing"}, true},
      {{100, "Closing Vorlen", "closing"}, false},
      {{40, "Copying files", "copying"}, false},
      {{0, "Preparing", ""}, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress.label + " at " + std::to_string(c.progress.percent));
    FinishingView view = finishing_view(c.progress);
    EXPECT_EQ(view.waiting, c.waiting);
    EXPECT_EQ(view.percent, c.progress.percent);
    EXPECT_EQ(view.step, L"");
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

// The finishing window once it shows: the dialog is made whole, its children with it, before.
HWND find_finishing_window() {
  const std::wstring title(finishing_texts(user_language()).title);
  HWND window = nullptr;
  (void)becomes_true(
      [&] {
        window = ::FindWindowW(nullptr, title.c_str());
        return window != nullptr && ::IsWindowVisible(window);
      },
      std::chrono::seconds(20));
  return window;
}

// The window's first child of `kind`, waited for: the dialog makes its children after its frame.
HWND find_child(HWND window, const wchar_t* kind) {
  HWND child = nullptr;
  (void)becomes_true([&] { return (child = ::FindWindowExW(window, nullptr, kind, nullptr)); },
                     std::chrono::seconds(10));
  return child;
}

std::wstring window_text(HWND window) {
  wchar_t text[256] = {};
  ::GetWindowTextW(window, text, 256);
  return text;
}

// Whether a child of the window (a task dialog's line, as Wine makes it) shows `text`.
bool shows_text(HWND window, const std::wstring& text) {
  struct Search {
    const std::wstring& text;
    bool found = false;
  } search{text};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        if (window_text(child) == search.text) search.found = true;
        return !search.found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool is_marquee(HWND bar) { return (::GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0; }

// The window shows the setup's own icon (this test carries the setup's resources), its step line
// and a bar that follows the run: moving without a value while the run waits, then the run's
// percent; it goes once told that the run has ended.
TEST(FinishingWindow, HasTheSetupsIconAndFollowsTheRun) {
  if (!windows_available()) GTEST_SKIP() << "no display for windows: tests/run-with-display";
  std::unique_ptr<FinishingDialog> dialog = FinishingDialog::show({30, false, L"Copying files"});
  ASSERT_NE(dialog, nullptr);
  HWND window = find_finishing_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(becomes_true([&] { return ::SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0; },
                           std::chrono::seconds(10)))
      << "the system's default icon";
  EXPECT_NE(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
  HWND bar = find_child(window, PROGRESS_CLASSW);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(becomes_true([&] { return ::SendMessageW(bar, PBM_GETPOS, 0, 0) == 30; },
                           std::chrono::seconds(10)));
  EXPECT_FALSE(is_marquee(bar));
  EXPECT_TRUE(shows_text(window, L"Copying files"));

  dialog->show_view({2, true, L"Closing Vorlen"});
  EXPECT_TRUE(becomes_true([&] { return is_marquee(bar); }, std::chrono::seconds(10)))
      << "the bar stands still while the run waits";
  EXPECT_TRUE(becomes_true([&] { return shows_text(window, L"Closing Vorlen"); },
                           std::chrono::seconds(10)));

  dialog->show_view({82, false, L"Adding uninstaller"});
  EXPECT_TRUE(
      becomes_true([&] { return !is_marquee(bar) && ::SendMessageW(bar, PBM_GETPOS, 0, 0) == 82; },
                   std::chrono::seconds(10)));
  dialog->close();
  EXPECT_TRUE(becomes_true([&] { return !::IsWindow(window); }, std::chrono::seconds(10)));
}

// Its one button works: Close hides the window while the run goes on, and the owner's end of the
// run still finds nothing left to wait for.
TEST(FinishingWindow, CloseHidesTheWindowWhileTheRunGoesOn) {
  if (!windows_available()) GTEST_SKIP() << "no display for windows: tests/run-with-display";
  std::unique_ptr<FinishingDialog> dialog = FinishingDialog::show({10, false, L""});
  ASSERT_NE(dialog, nullptr);
  HWND window = find_finishing_window();
  ASSERT_NE(window, nullptr);
  HWND button = find_child(window, L"Button");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(::IsWindowEnabled(button)) << "a button that cannot be pressed";
  EXPECT_EQ(::FindWindowExW(window, button, L"Button", nullptr), nullptr) << "one button only";
  ::SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_TRUE(becomes_true([&] { return !::IsWindow(window); }, std::chrono::seconds(10)));
  dialog->show_view({60, false, L""});
  dialog.reset();
}

}  // namespace
}  // namespace setup
