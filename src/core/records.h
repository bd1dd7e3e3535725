// The records that cross between the page and the host (their JSON forms live with the commands).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/setup_mode.h"

namespace setup {

struct InstallOptions {
  bool desktop_shortcut = false;  // "desktopShortcut"
  // "allowDowngrade", optional: the user (or --allow-downgrade) agreed to install over a newer
  // Vorlen.
  bool allow_downgrade = false;
  // A Vorlen still running at the end of the grace period is forced; false: the run fails.
  bool force_close = true;
};

struct UninstallOptions {
  bool remove_clips = false;     // "removeClips"
  bool remove_settings = false;  // "removeSettings"
  // A Vorlen still running at the end of the grace period is forced; false: the run fails.
  bool force_close = true;
  // The uninstaller in the install folder that waits for this relocated copy: it and the folder
  // are left to the cleanup after both have ended.
  std::optional<std::wstring> waiting_uninstaller = std::nullopt;
};

struct ClipsSummary {
  std::wstring folder;  // display form
  uint64_t count = 0;
  uint64_t bytes = 0;
};

struct SetupContext {
  SetupMode mode = SetupMode::install;
  std::string version;
  std::optional<std::wstring> installed_version;
  std::wstring install_dir;
  bool is_payload_available = false;
  bool is_vorlen_running = false;
  bool has_desktop_shortcut = false;
  std::optional<ClipsSummary> clips;
  // The page's language, a tag of SUPPORTED_LANGUAGES (core/language.h).
  std::string language = "en";
  // For a failure's details: Windows' version ("10.0") and build ("22631.4317"), the run's log.
  std::string windows_version;
  std::string windows_build;
  std::optional<std::wstring> log_path;
};

}  // namespace setup
