// The window that shows the page: a Chromium-family browser in an app window, or the default
// browser, and the dialog shown when there is neither.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/setup_error.h"
#include "win/unique.h"

namespace setup {

// The visible top-level window of a process without an owner, or null.
HWND find_process_window(uint32_t process_id);

// Edge, then Chrome, from the App Paths keys (the user's, then the machine's), when the file
// exists.
std::optional<std::wstring> find_app_browser();

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

// The window size scaled by the display's DPI, centred on the primary monitor's work area.
WindowGeometry page_window_geometry();

// The browser's command line: the program in quotes, --app, --user-data-dir, --window-size,
// --window-position and --no-first-run.
std::wstring app_browser_command_line(std::wstring_view browser, std::string_view address,
                                      std::wstring_view user_data_dir, WindowGeometry geometry);

struct StartedBrowser {
  win::unique_handle process;
  uint32_t process_id = 0;
};

// Starts the browser in an app window showing `address`.
Result<StartedBrowser> start_app_browser(std::wstring_view browser, std::string_view address,
                                         std::wstring_view user_data_dir);

// Opens the address with the user's default browser.
Result<> open_default_browser(std::string_view address);

// The error dialog shown when no browser can show the page; returns once it is closed.
void show_no_browser_dialog();

}  // namespace setup
