// The texts of failed steps: what failed, on which file, what to do, and what the run left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_error.h"

namespace setup {

inline constexpr std::string_view NOTHING_CHANGED_TEXT = "Nothing was changed.";
inline constexpr std::string_view ANOTHER_PROGRAM = "another program";

// The Win32 code behind an error's code: itself, or the code inside a HRESULT of the Win32
// facility (0x8007xxxx). Nothing for an error without a code.
std::optional<uint32_t> win32_code_of(const SetupError& error);

// Whether the code says that another program holds the file (access denied, sharing or lock
// violation).
bool is_in_use_code(uint32_t code);

// The sentence before the system's text: `what` ("Vorlen could not be replaced"), the file and
// the reason the code gives, then what to do: "Vorlen could not be replaced: C:\...\vorlen.exe
// is in use by another program. Close that program, then try again." `holder` names the program
// that holds the file (empty: "another program"). Pure text work.
std::string failure_lead(std::string_view what, std::wstring_view file,
                         std::optional<uint32_t> code, std::wstring_view holder);

// "Nothing was changed." when `changes` is empty, otherwise "Changed: <a>; <b>."
std::string changes_text(const std::vector<std::string>& changes);

// The cause explained by failure_lead, the holder named by the Restart Manager where it can
// tell. Kind and code stay the cause's.
SetupError step_failure(const SetupError& cause, std::string_view what, std::wstring_view file);

}  // namespace setup
