// The window that shows the page: a Chromium-family browser in an app window, or the default
// browser, and the dialog shown when there is neither.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/setup_error.h"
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

// The page's size in logical pixels, centred on a work area given in physical pixels at `dpi`.
// Chromium reads --window-size and --window-position in logical pixels; the page corrects the
// size for the frame once it knows the frame's size.
WindowGeometry centred_window_geometry(RECT work_area, int dpi);

// centred_window_geometry for the primary monitor's work area and the system's DPI.
WindowGeometry page_window_geometry();

// The switches that keep a fresh profile quiet: no first-run, default-browser, sync or sign-in
// prompts, no extensions, and no background services or background mode after the window
// closes.
inline constexpr std::wstring_view QUIET_BROWSER_SWITCHES[] = {
    L"--no-first-run",
    L"--no-default-browser-check",
    L"--disable-sync",
    L"--disable-default-apps",
    L"--disable-extensions",
    L"--disable-background-mode",
    L"--disable-component-update",
    L"--disable-background-networking",
};

// The page address for a window whose frame is the browser's: the flag "framed" in the query
// tells the page to draw no title bar of its own.
std::string framed_page_address(std::string_view origin, std::string_view token);

// The browser's command line: the program in quotes, --app, --user-data-dir, --window-size,
// --window-position, --lang (the page's language, so the browser's own dialogs match it), then
// the quiet switches.
std::wstring app_browser_command_line(std::wstring_view browser, std::string_view address,
                                      std::wstring_view user_data_dir, WindowGeometry geometry,
                                      std::string_view language);

struct StartedBrowser {
  win::unique_handle process;
  uint32_t process_id = 0;
};

// Starts the browser in an app window showing `address`.
Result<StartedBrowser> start_app_browser(std::wstring_view browser, std::string_view address,
                                         std::wstring_view user_data_dir);

// Opens the address with the user's default browser.
Result<> open_default_browser(std::string_view address);

// The error dialog shown when no browser can show the page, in the user's display language;
// returns once it is closed.
void show_no_browser_dialog();

}  // namespace setup
