// Whether a process's executable is the installed program, and the closing's other pure rules.
#include <algorithm>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/product.h"
#include "processes/processes.h"
#include "win/text.h"

namespace setup {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The path's components; a root separator (at the start, or after a leading drive such as
// "C:") counts as a component of its own, so "C:\a" and "C:a" differ. Repeated and trailing
// separators and "." components after the first make no difference.
std::vector<std::wstring_view> components(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  size_t i = 0;
  bool has_drive = path.size() >= 2 && path[1] == L':' &&
                   ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  if (has_drive) {
    parts.push_back(path.substr(0, 2));
    i = 2;
  }
  if (i < path.size() && is_separator(path[i])) parts.push_back(L"\\");
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i > start) {
      std::wstring_view part = path.substr(start, i - start);
      if (part == L"." && !parts.empty()) continue;
      parts.push_back(part);
    }
  }
  return parts;
}

}  // namespace

bool is_vorlen_process(std::wstring_view target, const std::optional<std::wstring>& exe) {
  if (!exe) return false;
  if (components(*exe) == components(target)) return true;
  if (!win::equals_ascii_ci(file_name(*exe), MAIN_BINARY_NAME)) return false;
  std::optional<std::wstring> exe_parent = parent_path(*exe);
  std::optional<std::wstring> target_parent = parent_path(target);
  return exe_parent && target_parent && win::equals_ascii_ci(*exe_parent, *target_parent);
}

bool may_be_vorlen_process(std::wstring_view target, std::wstring_view listed_name) {
  return win::equals_ascii_ci(listed_name, file_name(target)) ||
         win::equals_ascii_ci(listed_name, MAIN_BINARY_NAME);
}

size_t count_running_instances(std::wstring_view target, const ProcessSnapshot& snapshot) {
  size_t count = 0;
  for (const ProcessEntry& entry : snapshot) {
    if (is_vorlen_process(target, entry.path)) ++count;
  }
  return count;
}

std::vector<uint32_t> vorlen_process_ids(std::wstring_view target,
                                         const ProcessSnapshot& snapshot) {
  std::vector<uint32_t> ids;
  for (const ProcessEntry& entry : snapshot) {
    if (is_vorlen_process(target, entry.path)) ids.push_back(entry.id);
  }
  return ids;
}

std::chrono::milliseconds close_message_time_out(std::chrono::steady_clock::duration remaining) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(remaining);
  return std::clamp(left, std::chrono::milliseconds{0}, CLOSE_MESSAGE_TIME_OUT);
}

}  // namespace setup
