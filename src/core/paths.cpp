// Path text rules, pure string work.
#include "core/paths.h"

namespace setup {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t last_separator(std::wstring_view path) { return path.find_last_of(L"\\/"); }

// Position of the extension's dot in the last component, or npos.
size_t extension_dot(std::wstring_view name) {
  size_t dot = name.rfind(L'.');
  // The last dot decides: "a.tar.gz" has the extension "gz", and "name." has an empty one with the
  // stem "name".
  if (dot == std::wstring_view::npos || dot == 0) return std::wstring_view::npos;
  return dot;
}

}  // namespace

std::wstring join_path(std::wstring_view base, std::wstring_view piece) {
  std::wstring joined(base);
  if (joined.empty() || !is_separator(joined.back())) joined += L'\\';
  joined += piece;
  return joined;
}

std::wstring_view file_name(std::wstring_view path) {
  size_t sep = last_separator(path);
  return sep == std::wstring_view::npos ? path : path.substr(sep + 1);
}

std::optional<std::wstring> parent_path(std::wstring_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  size_t sep = last_separator(path);
  if (sep == std::wstring_view::npos) return std::nullopt;
  std::wstring_view parent = path.substr(0, sep);
  while (!parent.empty() && is_separator(parent.back())) parent.remove_suffix(1);
  // Keep the separator of a root: "C:\" and "\".
  if (parent.empty() || (parent.size() == 2 && parent[1] == L':')) {
    // The count runs over `path`, not `parent`, to take back one separator: for "C:\a.exe" the
    // parent "C:" has 2 characters, so 3 are kept, "C:\".
    return std::wstring(path.substr(0, parent.size() + 1));
  }
  return std::wstring(parent);
}

std::wstring_view file_stem(std::wstring_view path) {
  std::wstring_view name = file_name(path);
  size_t dot = extension_dot(name);
  return dot == std::wstring_view::npos ? name : name.substr(0, dot);
}

std::wstring_view file_extension(std::wstring_view path) {
  std::wstring_view name = file_name(path);
  size_t dot = extension_dot(name);
  return dot == std::wstring_view::npos ? std::wstring_view{} : name.substr(dot + 1);
}

bool is_absolute_path(std::wstring_view path) {
  const auto separator = is_separator;
  const auto letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  if (path.size() >= 3 && letter(path[0]) && path[1] == L':' && separator(path[2])) return true;
  // The third character must not be a separator, so "\\\x" is refused.
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace setup
