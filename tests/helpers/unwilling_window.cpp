// Test helper: a stand-in Vorlen with a hidden top-level window that will not close when asked.
// "refuse": the window answers every closing message, refuses to end the session, ignores
// WM_CLOSE, and appends each message it gets to the log file ("query <lParam>",
// "end <wParam> <lParam>", "close"). "hang": the window is made, then its thread never takes
// a message again. Either way the program runs until it is forced.
// Usage: unwilling_window <refuse|hang> <log file>
#include <windows.h>

#include <cwchar>
#include <string>

#include "win/unique.h"

namespace {

const wchar_t* log_path = nullptr;

void log_line(const std::string& line) {
  // Opened for each line, so that a reader sees every line while the program still runs.
  setup::win::unique_handle file(::CreateFileW(log_path, FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

LRESULT CALLBACK refusing_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION: log_line("query " + std::to_string(lparam)); return FALSE;
    case WM_ENDSESSION:
      log_line("end " + std::to_string(wparam) + " " + std::to_string(lparam));
      return 0;
    case WM_CLOSE: log_line("close"); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 64;
  log_path = argv[2];
  bool hang = std::wcscmp(argv[1], L"hang") == 0;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = refusing_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"UnwillingWindow";
  if (!::RegisterClassExW(&window_class)) return 1;
  if (!::CreateWindowExW(0, window_class.lpszClassName, L"Vorlen", WS_OVERLAPPED, 0, 0, 0, 0,
                         nullptr, nullptr, window_class.hInstance, nullptr)) {
    return 1;
  }
  if (hang) ::Sleep(INFINITE);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
