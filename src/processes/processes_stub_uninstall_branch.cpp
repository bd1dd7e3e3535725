// TEMPORARY, uninstall branch only: stands in for the processes module until it lands on main.
// Delete before merging.
#include "processes/processes.h"

namespace setup {

ProcessSnapshot take_process_snapshot() { return {}; }

bool is_vorlen_process(std::wstring_view, const std::optional<std::wstring>&) { return false; }

size_t count_running_instances(std::wstring_view, const ProcessSnapshot&) { return 0; }

void close_running_vorlen(std::wstring_view, std::chrono::seconds) {}

}  // namespace setup
