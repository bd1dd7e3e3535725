// A small stand-in for Vorlen: one window that shows the product name and version until closed,
// and a hidden one that ends the program when Windows or the setup asks it to close.
#include <windows.h>

#ifndef VORLEN_SAMPLE_VERSION
#define VORLEN_SAMPLE_VERSION L"0.0.0"
#endif

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      RECT area;
      ::GetClientRect(window, &area);
      ::SetBkMode(dc, TRANSPARENT);
      const wchar_t text[] = L"Vorlen\n" VORLEN_SAMPLE_VERSION;
      RECT measured = area;
      ::DrawTextW(dc, text, -1, &measured, DT_CENTER | DT_CALCRECT);
      int height = measured.bottom - measured.top;
      area.top = (area.bottom - height) / 2;
      ::DrawTextW(dc, text, -1, &area, DT_CENTER);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// Answers as a program that is closed for an update should: it agrees, and at the end of the
// session (or on WM_CLOSE) it ends. A real Vorlen saves its replay buffer before it ends; the
// sample has nothing to save.
LRESULT CALLBACK closing_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (wparam) ::DestroyWindow(window);
      return 0;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

bool create_closing_window(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = closing_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"VorlenSampleClosing";
  if (!::RegisterClassExW(&window_class)) return false;
  // Top-level but never shown, as Vorlen's own window while it sits in the notification area;
  // a message-only window would not be among the top-level windows the setup asks.
  return ::CreateWindowExW(0, window_class.lpszClassName, L"Vorlen", WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, instance, nullptr) != nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"VorlenSampleWindow";
  if (!::RegisterClassExW(&window_class)) return 1;
  if (!create_closing_window(instance)) return 1;
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Vorlen", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 480, 320, nullptr, nullptr,
                                  instance, nullptr);
  if (window == nullptr) return 1;
  ::ShowWindow(window, show);
  ::UpdateWindow(window);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
