// Path text rules: joining, parent folder, file name, stem and extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setup {

// Appends one relative piece with a single backslash, unless `base` already ends with \ or /.
std::wstring join_path(std::wstring_view base, std::wstring_view piece);

// The last component (after the last \ or /).
std::wstring_view file_name(std::wstring_view path);

// The folder that holds the last component, or nothing when the path has no separator.
// A root keeps its separator ("C:\" for "C:\a.exe").
std::optional<std::wstring> parent_path(std::wstring_view path);

// The last component without its extension; a name whose only dot is its first character
// (".hidden") keeps its whole name.
std::wstring_view file_stem(std::wstring_view path);

// The text after the last dot of the last component, or empty when there is none
// (or when that dot is the component's first character).
std::wstring_view file_extension(std::wstring_view path);

// Whether a path names its place by itself: a drive and a separator (C:\Users, C:/Users), or a
// UNC or device path (\\server\share, \\?\C:\Users). C:Users, \Users and Users depend on the
// current drive or folder.
bool is_absolute_path(std::wstring_view path);

}  // namespace setup
