// Vorlen's settings file and clip names: the pure rules (reading "outputDir", the name tests).
#include "uninstall/user_data.h"

#include "core/json.h"
#include "core/paths.h"
#include "win/text.h"

namespace setup {
namespace {

constexpr std::wstring_view CLIP_PREFIX = L"vorlen_";
constexpr std::wstring_view CLIP_SUFFIX = L".mp4";
constexpr std::wstring_view CLIP_TEMP_PREFIX = L".vorlen-tmp-";

// The longest path Windows can name, in UTF-16 units: a longer "outputDir" names no folder.
constexpr size_t MAX_FOLDER_UNITS = 32767;

// The most UTF-8 bytes a string of MAX_FOLDER_UNITS UTF-16 units can take: 3 per unit (U+0800
// to U+FFFF); a code point beyond that takes 4 bytes but 2 units.
constexpr size_t MAX_FOLDER_BYTES = 3 * MAX_FOLDER_UNITS;

}  // namespace

std::optional<std::wstring> clips_dir_from_settings(std::string_view bytes) {
  // Read in one pass that keeps only that member: a huge or deeply nested file costs no memory.
  std::optional<JsonMemberRead> read = read_json_member(bytes, OUTPUT_DIR_KEY, MAX_FOLDER_BYTES);
  if (!read || !read->member || !read->member->is_string()) return std::nullopt;
  const std::string& text = read->member->as_string();
  // A path cannot hold NUL: handed to Windows it would silently name a shorter path.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::wstring folder = win::to_wide(text);
  if (folder.size() > MAX_FOLDER_UNITS) return std::nullopt;
  // Vorlen never saves clips relative to a working folder; the uninstaller's working folder is
  // the temporary folder, whose clip-named files are not the user's clips.
  if (!is_absolute_path(folder)) return std::nullopt;
  return folder;
}

bool is_clip_file_name(std::wstring_view lowered_name) {
  return lowered_name.size() >= CLIP_PREFIX.size() + CLIP_SUFFIX.size() &&
         lowered_name.starts_with(CLIP_PREFIX) && lowered_name.ends_with(CLIP_SUFFIX);
}

bool is_clip_temp_file_name(std::wstring_view lowered_name) {
  return lowered_name.starts_with(CLIP_TEMP_PREFIX);
}

}  // namespace setup
