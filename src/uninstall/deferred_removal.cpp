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

std::wstring emptied_folder(std::wstring_view folder) {
  std::wstring path(folder);
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

std::wstring unless_installed(std::wstring_view path, std::wstring_view program) {
  return std::wstring(path) + GUARD_SEPARATOR + std::wstring(program);
}

std::wstring_view cleanup_target(std::wstring_view entry) {
  return entry.substr(0, entry.find(GUARD_SEPARATOR));
}

CleanupCommand build_cleanup_invocation(std::span<const std::wstring> cleanup_list) {
  CleanupCommand command;
  std::wstring list;
  // Appends a path in double quotes; one holding '%' as a reference to a variable.
  auto append_quoted = [&](std::wstring_view text) {
    list += L'"';
    if (text.find(L'%') == std::wstring_view::npos) {
      list += text;
    } else {
      command.variables.push_back(
          {std::wstring(CLEANUP_VARIABLE_PREFIX) + win::decimal_text(command.variables.size() + 1),
           std::wstring(text)});
      list += L'%';
      list += command.variables.back().name;
      list += L'%';
    }
    list += L'"';
  };
  for (const std::wstring& entry : cleanup_list) {
    const std::wstring text = win::display_form(entry);
    if (breaks_quoting(text)) continue;
    std::wstring_view path = text;
    std::wstring_view guard;
    if (size_t separator = path.find(GUARD_SEPARATOR); separator != std::wstring_view::npos) {
      guard = path.substr(separator + 1);
      path = path.substr(0, separator);
    }
    // The setup's files that the cleanup deletes are programs, shortcuts and run records; the
    // rest are folders.
    bool is_file = win::equals_ascii_ci(file_extension(path), L"exe") ||
                   win::equals_ascii_ci(file_extension(path), L"lnk") ||
                   win::equals_ascii_ci(file_extension(path), L"run");
    bool only_empty = path.ends_with(L'\\');
    if (only_empty) path.remove_suffix(1);
    if (!list.empty()) list += L" & ";
    if (!guard.empty()) {
      list += L"if not exist ";
      append_quoted(guard);
      list += L' ';
    }
    list += is_file ? L"del /f /q " : only_empty ? L"rmdir /q " : L"rmdir /s /q ";
    append_quoted(path);
    list += L" 2>nul";
  }
  // Delayed expansion off: a machine that turns it on would expand a '!' in a path.
  command.arguments = L"/D /V:OFF /C \"";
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
