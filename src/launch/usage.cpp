// The usage text and where it is shown.
#include "launch/usage.h"

#include <windows.h>

#include "version.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// One ASCII text serves both the callers that want it as a string and the display code. Display
// tries three places in order and stops at the first that applies: the standard output handle, the
// parent process's console, a message box. The first two get the bytes unchanged, and only the
// message box needs them widened. The exit codes here repeat the SILENT_EXIT_ values by hand, so a
// change to either must be made in both.
constexpr std::string_view USAGE =
    "Vorlen Setup " VORLEN_VERSION
    "\r\n"
    "vorlen-setup.exe [switches]\r\n"
    "  --silent (/S /silent /verysilent /quiet)  no page, no window\r\n"
    "  --passive (/passive)  no page, no questions; a small progress window\r\n"
    "  --update             update in place, closing Vorlen\r\n"
    "  --uninstall          uninstall\r\n"
    "  --desktop-shortcut, --no-desktop-shortcut  make one, or none\r\n"
    "  --remove-clips, --remove-settings  uninstall them too\r\n"
    "  --no-force-close     fail (32) rather than end Vorlen\r\n"
    "  --allow-downgrade    install over a newer Vorlen\r\n"
    "  --all-users (/ALLUSERS)  as administrator: deploy for every user (at sign-in);\r\n"
    "                       with --uninstall, remove that deployment\r\n"
    "  --log <file>         append the log there, not to %TEMP%\\Vorlen Setup.log\r\n"
    "  /?, -h, --help       this text\r\n"
    "Exit codes of a silent run:\r\n"
    "  0     done\r\n"
    "  1     failed (the error on standard error, then the log's path)\r\n"
    "  32    Vorlen is still running; nothing changed\r\n"
    "  112   the disk is full\r\n"
    "  160   contradicting switches; nothing changed\r\n"
    "  1618  another Vorlen Setup is at work; nothing changed, retry later\r\n"
    "  740   --all-users without administrator rights; nothing changed\r\n"
    "  1638  a newer Vorlen is installed; nothing changed\r\n";

// GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when the
// call fails, so both are ruled out.
bool is_usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

bool asks_for_usage(std::span<const std::wstring> args) {
  // The first element is the program, not a switch. An empty list is kept as it is, because
  // subspan(1) of an empty span is undefined.
  for (const std::wstring& arg : args.empty() ? args : args.subspan(1)) {
    // The whole argument must match after lowering: "--HELP" does, "--helpme" does not.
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
  // Fails when the parent has no console, as when started from Explorer; the message box then
  // follows.
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    win::unique_handle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    // The prompt has come back already: the text starts on a line of its own. ASCII reads the
    // same in every console code page.
    DWORD written = 0;
    if (console) {
      ::WriteFile(console.get(), "\r\n", 2, &written, nullptr);
      ::WriteFile(console.get(), USAGE.data(), static_cast<DWORD>(USAGE.size()), &written, nullptr);
    }
    // Closed by hand, since the destructor would run only after FreeConsole has detached the
    // console.
    console.reset();
    ::FreeConsole();
    return;
  }
  ::MessageBoxW(nullptr, win::to_wide(USAGE).c_str(), L"Vorlen Setup", MB_OK | MB_ICONINFORMATION);
}

}  // namespace setup
