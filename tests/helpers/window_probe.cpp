// Test helper: waits for a top-level window by title, prints its title and the class and text of
// each child window, then cancels it as Esc would (IDCANCEL), and when that leaves it open, closes
// it as Alt+F4 would (WM_CLOSE), else clicks OK; prints which one closed it.
// Usage: window_probe <title> <milliseconds to wait>. Exit code 0: found and closed; 1: not
// found; 2: still open after the cancel.
#include <windows.h>

#include <cwchar>
#include <string>

#include "window_inspection.h"

namespace {

using helpers::print;
using helpers::window_text;

BOOL CALLBACK print_child(HWND child, LPARAM) {
  print(L"child " + helpers::class_name(child) + L": " + window_text(child));
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 64;
  DWORD wait = static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10));
  HWND window = helpers::wait_for_window(argv[1], wait);
  if (window == nullptr) return 1;
  print(L"title: " + window_text(window));
  ::EnumChildWindows(window, print_child, 0);
  const struct {
    UINT message;
    WPARAM wparam;
    const wchar_t* name;
  } attempts[] = {{WM_COMMAND, IDCANCEL, L"IDCANCEL"}, {WM_CLOSE, 0, L"WM_CLOSE"}};
  for (const auto& attempt : attempts) {
    ::PostMessageW(window, attempt.message, attempt.wparam, 0);
    for (int i = 0; i < 30 && ::IsWindow(window); ++i) ::Sleep(100);
    if (!::IsWindow(window)) {
      print(std::wstring(L"closed by: ") + attempt.name);
      return 0;
    }
  }
  // Last, a click on the OK button.
  HWND ok = ::FindWindowExW(window, nullptr, L"Button", L"OK");
  for (int click = 0; ok != nullptr && click < 3; ++click) {
    // A click needs the dialog in front to land; a busy machine may take its time.
    ::SetForegroundWindow(window);
    ::PostMessageW(ok, BM_CLICK, 0, 0);
    for (int i = 0; i < 50 && ::IsWindow(window); ++i) ::Sleep(100);
    if (!::IsWindow(window)) {
      print(L"closed by: OK");
      return 0;
    }
  }
  return 2;
}
