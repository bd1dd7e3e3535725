// The Restart Manager's answer to "which program holds this file open".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup::win {

// The names of the programs that hold `path` open, as the Restart Manager (rstrtmgr.dll, loaded
// from the system folder) gives them; empty when none is known or the system cannot tell.
std::vector<std::wstring> programs_holding_file(std::wstring_view path);

}  // namespace setup::win
