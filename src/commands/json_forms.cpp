// SetupContext as JSON.
#include "commands/json_forms.h"

#include "commands/setup_context.h"
#include "core/json.h"
#include "win/text.h"

namespace setup {

std::string setup_context_json(const SetupContext& context) {
  JsonObjectText json;
  json.text("mode", mode_name(context.mode)).text("version", context.version);
  if (context.installed_version) {
    json.text("installedVersion", win::to_utf8(*context.installed_version));
  } else {
    json.null("installedVersion");
  }
  json.text("installDir", win::to_utf8(context.install_dir))
      .flag("isPayloadAvailable", context.is_payload_available)
      .flag("isVorlenRunning", context.is_vorlen_running)
      .flag("hasDesktopShortcut", context.has_desktop_shortcut);
  if (context.clips) {
    JsonObjectText clips;
    clips.text("folder", win::to_utf8(context.clips->folder))
        .number("count", context.clips->count)
        .number("bytes", context.clips->bytes);
    json.json("clips", std::move(clips).finish());
  } else {
    json.null("clips");
  }
  // After the eight members of the survey, always in their order: the host's rules for the
  // screens (a newer Vorlen installed, the desktop choice to start with, the closing step's
  // wait) and the page's language.
  json.flag("installedIsNewer", installed_is_newer(context))
      .flag("desktopShortcut", default_desktop_shortcut(context))
      .number("closingGraceSeconds", static_cast<int64_t>(closing_grace_seconds(context.mode)))
      .text("language", context.language)
      .text("windowsVersion", context.windows_version)
      .text("windowsBuild", context.windows_build);
  if (context.log_path) {
    json.text("logPath", win::to_utf8(*context.log_path));
  } else {
    json.null("logPath");
  }
  return std::move(json).finish();
}

}  // namespace setup
