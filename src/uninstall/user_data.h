// Vorlen's settings file and clips folder, as the setup sees them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/setup_error.h"

namespace setup {

inline constexpr std::string_view OUTPUT_DIR_KEY = "outputDir";

// The "outputDir" string of the settings file, or the default folder. Never fails.
std::wstring resolve_clips_dir(std::wstring_view settings_file,
                               std::wstring_view default_clips_dir);

// The usable "outputDir" of a settings file's bytes: strict UTF-8, one JSON document whose top
// level is an object with a non-empty string member that is an absolute path (is_absolute_path);
// nothing otherwise. Pure text work.
std::optional<std::wstring> clips_dir_from_settings(std::string_view bytes);

// Name rules, on names already lowered in ASCII.
bool is_clip_file_name(std::wstring_view lowered_name);
bool is_clip_temp_file_name(std::wstring_view lowered_name);

// Paths of the files directly in `folder` (no directories, no links) whose lowered name
// `accept` takes, in listing order; the I/O error of opening the folder.
Result<std::vector<std::wstring>> list_clip_files(
    std::wstring_view folder, const std::function<bool(std::wstring_view)>& accept);

// Count and total size of the clips in `folder`. Never fails.
ClipsSummary summarize_clips(std::wstring_view folder);

// Deletes the clips and clip temporaries, then the folder if that left it empty. Never fails.
void remove_clips(std::wstring_view folder);

}  // namespace setup
