// The per-process webview data folder.
#include "core/shell_config.h"

#include <windows.h>

#include "core/paths.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {

std::wstring webview_data_dir() {
  return join_path(win::temp_dir(),
                   L"vorlen-setup-webview-" + win::decimal_text(::GetCurrentProcessId()));
}

}  // namespace setup
