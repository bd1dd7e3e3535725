// Test helper: prints "watching", waits for a top-level window by title, prints its title and
// the class and text of each child window (a progress bar with its position), then watches it
// without touching it: prints each new position of its progress bar ("bar <n>"), "bar moving"
// each time it turns into a bar without a value, each child text not seen before
// ("child <class>: <text>") and, once the window has gone, "gone".
// Usage: window_watch <title> <milliseconds to wait for it> <milliseconds to watch it>.
// Exit code 0: found and gone; 1: not found; 2: still open at the end of the watch.
#include <windows.h>

#include <commctrl.h>

#include <cwchar>
#include <set>
#include <string>

#include "window_inspection.h"

namespace {

using helpers::class_name;
using helpers::print;
using helpers::window_text;

struct Children {
  HWND bar = nullptr;
  bool print = false;
  std::set<std::wstring> printed = {};
};

BOOL CALLBACK visit_child(HWND child, LPARAM param) {
  auto* children = reinterpret_cast<Children*>(param);
  const std::wstring name = class_name(child);
  if (name == PROGRESS_CLASSW) children->bar = child;
  std::wstring line = L"child " + name + L": " + window_text(child);
  if (!::IsWindowEnabled(child)) line += L" (disabled)";
  if (children->print || (name == L"Static" && !children->printed.contains(line))) print(line);
  children->printed.insert(line);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 64;
  const DWORD wait = static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10));
  const DWORD watch = static_cast<DWORD>(std::wcstol(argv[3], nullptr, 10));
  print(L"watching");
  HWND window = helpers::wait_for_window(argv[1], wait);
  if (window == nullptr) return 1;
  print(L"title: " + window_text(window));
  Children children{.print = true};
  ::EnumChildWindows(window, visit_child, reinterpret_cast<LPARAM>(&children));
  children.print = false;
  LRESULT shown = -1;
  bool moving = false;
  for (DWORD watched = 0; watched < watch; watched += 50) {
    if (!::IsWindow(window)) {
      print(L"gone");
      return 0;
    }
    ::EnumChildWindows(window, visit_child, reinterpret_cast<LPARAM>(&children));
    const bool marquee =
        children.bar != nullptr && (::GetWindowLongW(children.bar, GWL_STYLE) & PBS_MARQUEE) != 0;
    if (marquee && !moving) print(L"bar moving");
    if (marquee != moving) shown = -1;
    moving = marquee;
    DWORD_PTR position = 0;
    if (!marquee && children.bar != nullptr &&
        ::SendMessageTimeoutW(children.bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &position) &&
        static_cast<LRESULT>(position) != shown) {
      shown = static_cast<LRESULT>(position);
      print(L"bar " + std::to_wstring(shown));
    }
    ::Sleep(50);
  }
  return 2;
}
