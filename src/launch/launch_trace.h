// A test seam: when VORLEN_SETUP_LAUNCH_TRACE names a file, start-up decisions are appended to it.
#pragma once

#include <string_view>

namespace setup {

// Appends "<process id> <line>" to the trace file, if one is named; never fails.
void trace_launch_for_testing(std::wstring_view line);

}  // namespace setup
