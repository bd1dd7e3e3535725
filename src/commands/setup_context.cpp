// setup_context: quick probes, in a fixed order, each with its fallback.
#include "commands/setup_context.h"

#include <windows.h>

#include "core/language.h"
#include "core/paths.h"
#include "core/semantic_version.h"
#include "install/layout.h"
#include "install/registration.h"
#include "install/shortcuts.h"
#include "payload/payload.h"
#include "processes/processes.h"
#include "uninstall/user_data.h"
#include "win/text.h"

namespace setup {

bool default_desktop_shortcut(const SetupContext& context) {
  if (context.mode == SetupMode::update) return context.has_desktop_shortcut;
  bool first_install = !context.installed_version || context.installed_version->empty();
  return context.has_desktop_shortcut || first_install;
}

bool installed_is_newer(const SetupContext& context) {
  return context.installed_version &&
         is_downgrade(win::to_utf8(*context.installed_version), context.version);
}

uint32_t closing_grace_seconds(SetupMode mode) {
  const auto grace = mode == SetupMode::uninstall ? UNINSTALL_GRACE_PERIOD : INSTALL_GRACE_PERIOD;
  return static_cast<uint32_t>(grace.count());
}

Result<SetupContext> setup_context(ShellHandle& app, const SetupState& state,
                                   RunningVorlenProbe running_probe) {
  Result<InstallLayout> layout = resolve_layout();
  if (!layout) return layout.error();

  SetupContext context;
  if (state.mode == SetupMode::uninstall) {
    std::wstring settings_file = join_path(layout->settings_dir, SETTINGS_FILE_NAME);
    std::wstring folder = resolve_clips_dir(settings_file, layout->default_clips_dir);
    context.clips = summarize_clips(folder);
  }
  context.version = app.version();
  context.installed_version = read_installed_version();
  context.install_dir = win::display_form(layout->install_dir);

  if (running_probe == RunningVorlenProbe::taken) {
    std::wstring program = join_path(layout->install_dir, MAIN_BINARY_NAME);
    context.is_vorlen_running = count_running_instances(program, take_process_snapshot()) > 0;
  }

  if (std::optional<std::wstring> shortcut = desktop_shortcut_path(*layout)) {
    context.has_desktop_shortcut =
        ::GetFileAttributesW(shortcut->c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  context.is_payload_available = payload_available();
  context.mode = state.mode;
  context.language = std::string(user_language());
  context.log_path = state.log_path();
  return context;
}

}  // namespace setup
