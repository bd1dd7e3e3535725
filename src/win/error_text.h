// The system's message text for an error code.
#pragma once

#include <windows.h>

#include <string>

namespace setup::win {

// FormatMessageW's text for a Win32 code or an HRESULT, trailing white space removed;
// empty when the system has no text for it.
std::wstring system_message(DWORD code);

}  // namespace setup::win
