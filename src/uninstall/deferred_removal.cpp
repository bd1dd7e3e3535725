// The text of the delayed cleanup command: one delete command per path, run twice.
#include "uninstall/deferred_removal.h"

#include <algorithm>

#include "core/paths.h"
#include "win/text.h"

namespace setup {
namespace {

constexpr std::wstring_view FIRST_DELAY = L"ping -n 4 127.0.0.1 >nul";
constexpr std::wstring_view SECOND_DELAY = L"ping -n 6 127.0.0.1 >nul";

// Characters that no Windows file name holds and that would end the quoted path in cmd.
bool breaks_quoting(std::wstring_view text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c == L'"' || c < 0x20; });
}

}  // namespace

CleanupCommand build_cleanup_invocation(std::span<const std::wstring> cleanup_list) {
  CleanupCommand command;
  std::wstring list;
  for (const std::wstring& path : cleanup_list) {
    std::wstring text = win::display_form(path);
    if (breaks_quoting(text)) continue;
    bool is_program = win::equals_ascii_ci(file_extension(text), L"exe");
    if (text.find(L'%') != std::wstring::npos) {
      std::wstring name =
          std::wstring(CLEANUP_VARIABLE_PREFIX) + win::decimal_text(command.variables.size() + 1);
      command.variables.push_back({name, std::move(text)});
      text = L"%" + name + L"%";
    }
    if (!list.empty()) list += L" & ";
    list += is_program ? L"del /f /q \"" : L"rmdir /s /q \"";
    list += text;
    list += L"\" 2>nul";
  }
  command.arguments = L"/D /C \"";
  command.arguments += FIRST_DELAY;
  command.arguments += L" & " + list + L" & ";
  command.arguments += SECOND_DELAY;
  command.arguments += L" & " + list + L"\"";
  return command;
}

std::wstring build_cleanup_command(std::span<const std::wstring> cleanup_list) {
  return build_cleanup_invocation(cleanup_list).arguments;
}

}  // namespace setup
