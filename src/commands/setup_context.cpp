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
#include "win/library.h"
#include "win/log_file.h"
#include "win/text.h"

namespace setup {
namespace {

// Windows' own version numbers, which GetVersionExW hides from a program that does not declare
// the newest Windows in its manifest; the update revision from the registry, where Windows keeps
// it. Empty texts when even that cannot be read.
void read_windows_version(SetupContext& context) {
  using RtlGetVersion = LONG WINAPI(OSVERSIONINFOW*);
  // ntdll.dll is loaded in every Windows process, so its handle is only looked up here and needs
  // no release.
  auto get_version =
      win::find_function<RtlGetVersion>(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Zero is the success status. Leaving here keeps both texts as they were, so the registry is not
  // asked for a revision that would have no build number to follow.
  if (get_version == nullptr || get_version(&info) != 0) return;
  context.windows_version =
      win::concat({std::to_string(info.dwMajorVersion), ".", std::to_string(info.dwMinorVersion)});
  context.windows_build = std::to_string(info.dwBuildNumber);
  DWORD revision = 0;
  DWORD size = sizeof revision;
  // The revision is an addition: build 22631 with revision 3007 gives "22631.3007", and if the
  // value is missing or not a DWORD the text stays "22631".
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR",
                     RRF_RT_REG_DWORD, nullptr, &revision, &size) == ERROR_SUCCESS) {
    context.windows_build.append(".").append(std::to_string(revision));
  }
}

}  // namespace

// An update keeps what is on the desktop now. In the other modes the choice also starts as true
// when no version, or an empty one, is installed; a reinstall whose shortcut was deleted therefore
// starts with false.
bool default_desktop_shortcut(const SetupContext& context) {
  if (context.mode == SetupMode::update) return context.has_desktop_shortcut;
  bool first_install = !context.installed_version || context.installed_version->empty();
  return context.has_desktop_shortcut || first_install;
}

bool installed_is_newer(const SetupContext& context) {
  return context.installed_version &&
         is_downgrade(win::to_utf8(*context.installed_version), context.version);
}

// The installed version is read afresh, not taken from an earlier SetupContext, so the answer fits
// the moment the command is prepared. With leave given, the registration is not read at all. The
// key goes with the error so that the reply can carry it beside the text.
std::optional<SetupError> refused_downgrade(const ShellHandle& app, bool allowed) {
  if (allowed) return std::nullopt;
  std::optional<std::wstring> installed = read_installed_version();
  if (!installed || !is_downgrade(win::to_utf8(*installed), app.version())) return std::nullopt;
  return SetupError::message(newer_installed_text(win::to_utf8(*installed)))
      .with_text_key(NEWER_INSTALLED_KEY);
}

// Every mode other than uninstall shares the install period.
uint32_t closing_grace_seconds(SetupMode mode) {
  const auto grace = mode == SetupMode::uninstall ? UNINSTALL_GRACE_PERIOD : INSTALL_GRACE_PERIOD;
  return static_cast<uint32_t>(grace.count());
}

Result<SetupContext> setup_context(ShellHandle& app, const SetupState& state,
                                   RunningVorlenProbe running_probe) {
  // This is the one step whose failure ends the survey with an error, and it comes first because
  // the clips, running and shortcut probes all need the layout's folders.
  Result<InstallLayout> layout = resolve_layout();
  if (!layout) return layout.error();

  SetupContext context;
  // The clips are surveyed only for an uninstall; otherwise `clips` stays empty and is sent to the
  // page as null.
  if (state.mode == SetupMode::uninstall) {
    std::wstring settings_file = join_path(layout->settings_dir, SETTINGS_FILE_NAME);
    std::wstring folder = resolve_clips_dir(settings_file, layout->default_clips_dir);
    context.clips = summarize_clips(folder);
  }
  context.version = app.version();
  context.installed_version = read_installed_version();
  context.install_dir = win::display_form(layout->install_dir);

  // A caller can leave out the process snapshot; is_vorlen_running then keeps its initial value,
  // which says nothing about whether Vorlen runs.
  if (running_probe == RunningVorlenProbe::taken) {
    std::wstring program = join_path(layout->install_dir, MAIN_BINARY_NAME);
    context.is_vorlen_running = count_running_instances(program, take_process_snapshot()) > 0;
  }

  // When no desktop path can be had, the flag keeps its initial value. Asking for the attributes
  // tests that the file exists without opening it.
  if (std::optional<std::wstring> shortcut = desktop_shortcut_path(*layout)) {
    context.has_desktop_shortcut =
        ::GetFileAttributesW(shortcut->c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  context.is_payload_available = payload_available();
  // default_desktop_shortcut and closing_grace_seconds work from this mode when the JSON is
  // written, so it must be set before the context is returned.
  context.mode = state.mode;
  context.language = std::string(user_language());
  read_windows_version(context);
  context.log_path = win::run_log_path();
  return context;
}

}  // namespace setup
