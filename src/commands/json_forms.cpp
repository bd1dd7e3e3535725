// SetupContext as JSON.
#include "commands/json_forms.h"

#include "commands/setup_context.h"
#include "core/json.h"
#include "win/text.h"

namespace setup {

std::string setup_context_json(const SetupContext& context) {
  JsonValue json;
  json["mode"] = mode_name(context.mode);
  json["version"] = context.version;
  json["installedVersion"] =
      context.installed_version ? JsonValue(win::to_utf8(*context.installed_version)) : JsonValue();
  json["installDir"] = win::to_utf8(context.install_dir);
  json["isPayloadAvailable"] = context.is_payload_available;
  json["isVorlenRunning"] = context.is_vorlen_running;
  json["hasDesktopShortcut"] = context.has_desktop_shortcut;
  if (context.clips) {
    JsonValue clips;
    clips["folder"] = win::to_utf8(context.clips->folder);
    clips["count"] = context.clips->count;
    clips["bytes"] = context.clips->bytes;
    json["clips"] = std::move(clips);
  } else {
    json["clips"] = nullptr;
  }
  // After the eight members of the survey, always in their order: the host's rules for the
  // screens (a newer Vorlen installed, the desktop choice to start with, the closing step's
  // wait) and the page's language.
  json["installedIsNewer"] = installed_is_newer(context);
  json["desktopShortcut"] = default_desktop_shortcut(context);
  json["closingGraceSeconds"] = static_cast<int64_t>(closing_grace_seconds(context.mode));
  json["language"] = context.language;
  json["windowsVersion"] = context.windows_version;
  json["windowsBuild"] = context.windows_build;
  json["logPath"] = context.log_path ? JsonValue(win::to_utf8(*context.log_path)) : JsonValue();
  return json.dump();
}

}  // namespace setup
