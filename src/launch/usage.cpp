// The usage text and where it is shown.
#include "launch/usage.h"

#include <windows.h>

#include "version.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

constexpr std::string_view USAGE =
    "Vorlen Setup " VORLEN_VERSION
    ": installs, updates and uninstalls Vorlen for the current user.\r\n"
    "\r\n"
    "vorlen-setup.exe [switches]\r\n"
    "  --silent             no page and no window (also /S, /silent, /verysilent, /quiet)\r\n"
    "  --update             update in place; closes a running Vorlen\r\n"
    "  --uninstall          uninstall (as uninstall.exe does)\r\n"
    "  --desktop-shortcut   install: make the desktop shortcut\r\n"
    "  --no-desktop-shortcut  install: make none (an existing one stays)\r\n"
    "  --remove-clips       uninstall: also delete the clips\r\n"
    "  --remove-settings    uninstall: also delete the settings\r\n"
    "  --no-force-close     fail with 32 instead of ending a Vorlen that stays running\r\n"
    "  --allow-downgrade    silent: install even over a newer Vorlen\r\n"
    "  --log <file>         append a log of the run to the file\r\n"
    "  /?, -h, --help       show this text\r\n"
    "\r\n"
    "Exit codes of a silent run:\r\n"
    "  0     done\r\n"
    "  1     the run failed; the error is the last line on standard error\r\n"
    "  32    Vorlen is still running (--no-force-close); nothing was changed\r\n"
    "  112   the disk is full\r\n"
    "  160   the switches contradict each other; nothing was changed\r\n"
    "  1618  another Vorlen Setup is at work; nothing was changed, try again later\r\n"
    "  1638  a newer Vorlen is installed; nothing was changed\r\n";

bool is_usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

bool asks_for_usage(std::span<const std::wstring> args) {
  for (const std::wstring& arg : args.empty() ? args : args.subspan(1)) {
    std::wstring lowered = win::ascii_lower(arg);
    if (lowered == L"/?" || lowered == L"-h" || lowered == L"--help") return true;
  }
  return false;
}

std::string_view usage_text() { return USAGE; }

void show_usage() {
  // Redirected by the starter (a file, a pipe): the text goes there as it is (ASCII).
  if (HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE); is_usable(output)) {
    DWORD written = 0;
    ::WriteFile(output, USAGE.data(), static_cast<DWORD>(USAGE.size()), &written, nullptr);
    return;
  }
  std::wstring text = win::to_wide(USAGE);
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    win::unique_handle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    // The prompt has come back already: the text starts on a line of its own.
    text.insert(0, L"\r\n");
    DWORD written = 0;
    if (console)
      ::WriteConsoleW(console.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                      nullptr);
    console.reset();
    ::FreeConsole();
    return;
  }
  ::MessageBoxW(nullptr, text.c_str(), L"Vorlen Setup", MB_OK | MB_ICONINFORMATION);
}

}  // namespace setup
