// Vorlen's settings file and clips folder on disk: reading the file, counting and removing clips.
#include <windows.h>

#include "core/paths.h"
#include "install/layout.h"
#include "uninstall/user_data.h"
#include "win/files.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// Vorlen's settings are a few hundred bytes; anything far larger is not its settings file.
constexpr uint64_t MAX_SETTINGS_BYTES = 64ull << 20;

struct ListedFile {
  std::wstring path;
  DWORD attributes = 0;
};

bool is_link_or_directory(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
         win::is_link(entry.dwFileAttributes, entry.dwReserved0);
}

// The plain files directly in `folder` whose lowered name `accept` takes, with their
// attributes as the listing gave them.
template <class Accept>
Result<std::vector<ListedFile>> list_files(std::wstring_view folder, const Accept& accept) {
  std::wstring pattern = join_path(folder, L"*");
  WIN32_FIND_DATAW entry;
  win::unique_hfind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH));
  std::vector<ListedFile> files;
  if (!find) {
    DWORD error = ::GetLastError();
    // An existing folder with no entries at all (the root of an empty drive) lists nothing.
    if (error == ERROR_FILE_NOT_FOUND && win::is_directory(folder)) return files;
    return SetupError::io(error);
  }
  do {
    if (is_link_or_directory(entry)) continue;
    std::wstring lowered = win::ascii_lower(win::display_form(entry.cFileName));
    if (accept(std::wstring_view(lowered))) {
      files.push_back({join_path(folder, entry.cFileName), entry.dwFileAttributes});
    }
  } while (::FindNextFileW(find.get(), &entry));
  return files;
}

bool is_clip_or_temp(std::wstring_view lowered_name) {
  return is_clip_file_name(lowered_name) || is_clip_temp_file_name(lowered_name);
}
}  // namespace

std::wstring resolve_clips_dir(std::wstring_view settings_file,
                               std::wstring_view default_clips_dir) {
  if (std::optional<std::string> bytes = win::try_read_file(settings_file, MAX_SETTINGS_BYTES)) {
    if (std::optional<std::wstring> folder = clips_dir_from_settings(*bytes)) return *folder;
  }
  return std::wstring(default_clips_dir);
}
Result<std::vector<std::wstring>> list_clip_files(
    std::wstring_view folder, const std::function<bool(std::wstring_view)>& accept) {
  Result<std::vector<ListedFile>> files = list_files(folder, accept);
  if (!files) return files.error();
  std::vector<std::wstring> paths;
  paths.reserve(files->size());
  for (ListedFile& file : *files) paths.push_back(std::move(file.path));
  return paths;
}

ClipsSummary summarize_clips(std::wstring_view folder) {
  ClipsSummary summary;
  summary.folder = win::display_form(folder);
  Result<std::vector<ListedFile>> clips = list_files(folder, is_clip_file_name);
  if (!clips) return summary;
  summary.count = clips->size();
  for (const ListedFile& clip : *clips) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(clip.path.c_str(), GetFileExInfoStandard, &data)) {
      summary.bytes += (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
  }
  return summary;
}

void remove_clips(std::wstring_view folder) {
  Result<std::vector<ListedFile>> files = list_files(folder, is_clip_or_temp);
  if (files) {
    for (const ListedFile& file : *files) {
      bool was_read_only = win::clear_read_only(file.path, file.attributes);
      // A clip that stays (held open by another program) keeps its attributes as well.
      if (!::DeleteFileW(file.path.c_str()) && was_read_only) {
        ::SetFileAttributesW(file.path.c_str(), file.attributes);
      }
    }
  }
  // Only an empty folder goes. A linked clips folder keeps its link: removing a link succeeds
  // whatever its target still holds.
  std::wstring path(folder);
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace setup
