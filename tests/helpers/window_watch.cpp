// Test helper: waits for a top-level window by title, prints its title and the class and text of
// each child window (a progress bar with its position), then watches it without touching it:
// prints each new position of its progress bar ("bar <n>") and, once it has gone, "gone".
// Usage: window_watch <title> <milliseconds to wait for it> <milliseconds to watch it>.
// Exit code 0: found and gone; 1: not found; 2: still open at the end of the watch.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void print(const std::wstring& text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring window_text(HWND window) {
  wchar_t buffer[4096];
  int length = ::GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, length > 0 ? length : 0);
}

std::wstring class_name(HWND window) {
  wchar_t name[256];
  int length = ::GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? length : 0);
}

struct Children {
  HWND bar = nullptr;
  bool print = false;
};

BOOL CALLBACK visit_child(HWND child, LPARAM param) {
  auto* children = reinterpret_cast<Children*>(param);
  const std::wstring name = class_name(child);
  if (name == PROGRESS_CLASSW) children->bar = child;
  if (children->print) {
    std::wstring line = L"child " + name + L": " + window_text(child);
    if (!::IsWindowEnabled(child)) line += L" (disabled)";
    print(line);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 64;
  const DWORD wait = static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10));
  const DWORD watch = static_cast<DWORD>(std::wcstol(argv[3], nullptr, 10));
  HWND window = nullptr;
  for (DWORD waited = 0; window == nullptr && waited < wait; waited += 50) {
    window = ::FindWindowW(nullptr, argv[1]);
    if (window == nullptr) ::Sleep(50);
  }
  if (window == nullptr) return 1;
  ::Sleep(300);  // let the dialog finish laying itself out
  print(L"title: " + window_text(window));
  Children children{.print = true};
  ::EnumChildWindows(window, visit_child, reinterpret_cast<LPARAM>(&children));
  LRESULT shown = -1;
  for (DWORD watched = 0; watched < watch; watched += 50) {
    if (!::IsWindow(window)) {
      print(L"gone");
      return 0;
    }
    DWORD_PTR position = 0;
    if (children.bar != nullptr &&
        ::SendMessageTimeoutW(children.bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &position) &&
        static_cast<LRESULT>(position) != shown) {
      shown = static_cast<LRESULT>(position);
      print(L"bar " + std::to_wstring(shown));
    }
    ::Sleep(50);
  }
  return 2;
}
