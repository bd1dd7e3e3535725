// What the window helpers share: finding a top-level window by its title, reading a window's
// text and class, and printing lines as UTF-8 as they come.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace helpers {

// Writes `text` and a newline to standard output as UTF-8, at once: a test reads it as it comes.
inline void print(const std::wstring& text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

inline std::wstring window_text(HWND window) {
  wchar_t buffer[4096];
  int length = ::GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, length > 0 ? length : 0);
}

inline std::wstring class_name(HWND window) {
  wchar_t name[256];
  int length = ::GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? length : 0);
}

// The top-level window titled `title`, looked for every 50 ms for up to `wait` ms, then given
// 300 ms to finish laying itself out; nullptr when none came.
inline HWND wait_for_window(const wchar_t* title, DWORD wait) {
  HWND window = nullptr;
  for (DWORD waited = 0; window == nullptr && waited < wait; waited += 50) {
    window = ::FindWindowW(nullptr, title);
    if (window == nullptr) ::Sleep(50);
  }
  if (window != nullptr) ::Sleep(300);
  return window;
}

}  // namespace helpers
