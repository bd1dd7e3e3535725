// Reading a saved shell link back through the shell's own interfaces.
#pragma once

#include <optional>
#include <string>

namespace setup::testing {

// What a saved link holds. `path` is the stored local path (Wine keeps it in the ANSI code page
// only); `item_list_path` is the target as the item list names it (Unicode on both systems).
struct LinkContents {
  std::wstring path;
  std::wstring item_list_path;
  std::wstring working_dir;
  std::wstring icon;
  int icon_index = -1;
  std::optional<std::wstring> app_id;
};

// The link's contents, or nothing when it cannot be loaded. The calling thread must be in a COM
// apartment.
std::optional<LinkContents> read_link(const std::wstring& link);

}  // namespace setup::testing
