// Finding and starting a browser for the page, and the dialog when there is none.
#include "shell/browser.h"

#include <shellapi.h>

#include <commctrl.h>

#include <algorithm>

#include "core/language.h"
#include "core/setup_texts.h"
#include "core/shell_config.h"
#include "win/library.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

// Finds an installed Edge or Chrome through the registry and starts it with the page as an app
// window, centred in the work area and sized in 96-dpi units. The process id returned with the
// started browser can then be given to the window search, which passes this struct through
// EnumWindows: the id goes in, the window comes out. Two other routes stand beside that one:
// handing the address to the shell's default browser, and a dialog with a download link. Nothing
// is kept between calls, and the caller chooses the route.
struct WindowSearch {
  DWORD process_id;
  HWND found;
};

// Returning TRUE goes on to the next top-level window, FALSE ends the enumeration with this one.
BOOL CALLBACK match_window(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner_process = 0;
  ::GetWindowThreadProcessId(window, &owner_process);
  if (owner_process != search->process_id) return TRUE;
  // Hidden helper windows and owned ones, such as dialogs, are passed over, which leaves the main
  // window.
  if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

std::optional<std::wstring> app_path(HKEY root, std::wstring_view exe) {
  std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  key.append(exe);
  wchar_t buffer[MAX_PATH * 2];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  // RRF_RT_REG_SZ also takes REG_EXPAND_SZ, expanded (asking for that type alone would need
  // RRF_NOEXPAND).
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, &type, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring path(buffer);
  // Some installers write the path in quotes.
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
    path = path.substr(1, path.size() - 2);
  }
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return path;
}

// GetDpiForSystem is looked up at run time because older Windows 10 releases and earlier systems
// lack it; importing it would keep the program from loading there. The fallback reads the screen's
// device context, and 96 (100 %) is the last resort.
UINT system_dpi() {
  auto get_dpi = win::find_function<decltype(::GetDpiForSystem)>(::GetModuleHandleW(L"user32.dll"),
                                                                 "GetDpiForSystem");
  if (get_dpi != nullptr) {
    if (UINT dpi = get_dpi(); dpi != 0) return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

constexpr wchar_t DOWNLOAD_ADDRESS[] = L"https://www.microsoft.com/edge/download";

// A task dialog does not open its links itself: it passes the href of the clicked one in `lparam`.
// S_OK also lets a button click close the dialog.
HRESULT CALLBACK dialog_callback(HWND window, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    ::ShellExecuteW(window, L"open", reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr,
                    SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

// Null can also mean "not yet": a process just started may have shown no window so far.
HWND find_process_window(uint32_t process_id) {
  if (process_id == 0) return nullptr;
  WindowSearch search{process_id, nullptr};
  ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Edge is looked for in both hives before Chrome, and the user's own registration goes before the
// machine's.
std::optional<std::wstring> find_app_browser() {
  for (std::wstring_view exe : {L"msedge.exe", L"chrome.exe"}) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (auto path = app_path(root, exe)) return path;
    }
  }
  return std::nullopt;
}

// At 144 dpi a work area 2880 pixels wide is 1920 units; a window 800 units wide would start (1920
// - 800) / 2 = 560 units from its left edge.
WindowGeometry centred_window_geometry(RECT work_area, int dpi) {
  if (dpi <= 0) dpi = 96;
  auto logical = [dpi](LONG physical) { return ::MulDiv(physical, 96, dpi); };
  const int left = logical(work_area.left);
  const int top = logical(work_area.top);
  const int width = logical(work_area.right) - left;
  const int height = logical(work_area.bottom) - top;
  WindowGeometry geometry;
  geometry.width = WINDOW_WIDTH;
  geometry.height = WINDOW_HEIGHT;
  // `left` counts because a taskbar at the side shifts the work area. A window larger than the
  // area starts at its edge instead of at a negative offset, which keeps the title bar in reach.
  geometry.x = left + std::max(0, (width - geometry.width) / 2);
  geometry.y = top + std::max(0, (height - geometry.height) / 2);
  return geometry;
}

WindowGeometry page_window_geometry() {
  // The whole primary screen stands in if the work area cannot be read.
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return centred_window_geometry(work, static_cast<int>(system_dpi()));
}

std::string framed_page_address(std::string_view origin, std::string_view token) {
  return win::concat({origin, "/?framed#", token});
}

std::wstring app_browser_command_line(std::wstring_view browser, std::string_view address,
                                      std::wstring_view user_data_dir, WindowGeometry geometry,
                                      std::string_view language) {
  std::wstring line = win::quoted_program(browser);
  line.append(L" --app=").append(win::to_wide(address));
  line.append(L" \"--user-data-dir=").append(user_data_dir).append(L"\"");
  line.append(L" --window-size=").append(win::decimal_text(geometry.width));
  line.append(L",").append(win::decimal_text(geometry.height));
  line.append(L" --window-position=").append(win::decimal_text(geometry.x));
  line.append(L",").append(win::decimal_text(geometry.y));
  line.append(L" --lang=").append(win::to_wide(language));
  for (std::wstring_view quiet : QUIET_BROWSER_SWITCHES) line.append(L" ").append(quiet);
  return line;
}

Result<StartedBrowser> start_app_browser(std::wstring_view browser, std::string_view address,
                                         std::wstring_view user_data_dir) {
  auto started = win::start_process(
      {.program = std::wstring(browser),
       .command_line = app_browser_command_line(browser, address, user_data_dir,
                                                page_window_geometry(), user_language())});
  if (!started) return SetupError::io(started.error());
  return StartedBrowser{std::move(started->process), started->process_id};
}

Result<> open_default_browser(std::string_view address) {
  std::wstring wide = win::to_wide(address);
  auto code = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32. Its 0 means out of memory and is mapped,
  // since as a Windows error code 0 would read as success.
  if (code <= 32) return SetupError::io(code == 0 ? ERROR_OUTOFMEMORY : static_cast<DWORD>(code));
  return {};
}

void show_no_browser_dialog() {
  // The manifest asks for common controls 6, the only version with task dialogs.
  win::unique_hmodule comctl = win::load_system_library(L"comctl32.dll");
  auto task_dialog =
      win::find_function<decltype(::TaskDialogIndirect)>(comctl.get(), "TaskDialogIndirect");
  if (task_dialog == nullptr) return;
  NoBrowserTexts texts = no_browser_texts(user_language());
  std::wstring content(texts.not_found);
  content.append(L"\n\n").append(texts.get_it);
  content.append(L" <a href=\"").append(DOWNLOAD_ADDRESS).append(L"\">").append(DOWNLOAD_ADDRESS);
  content.append(L"</a>\n\n").append(texts.other_account);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  const std::wstring title(texts.title);
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = dialog_callback;
  int button = 0;
  (void)task_dialog(&config, &button, nullptr, nullptr);
}

}  // namespace setup
