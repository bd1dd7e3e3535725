// Reading a whole file (the settings file, the payload streams of helpers and benchmarks), and
// replacing the installed uninstaller in one step.
#include "win/files.h"

#include <windows.h>

#include "win/unique.h"

namespace setup::win {

std::optional<std::string> try_read_file(std::wstring_view path, uint64_t max_bytes) {
  std::wstring name(path);
  unique_handle file(::CreateFileW(name.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > max_bytes) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
    if (read == 0) break;
    bytes.append(buffer, read);
    if (bytes.size() > max_bytes) return std::nullopt;
  }
  return bytes;
}

bool is_directory(std::wstring_view path) noexcept {
  DWORD attributes = ::GetFileAttributesW(std::wstring(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_link(DWORD attributes, DWORD reparse_tag) noexcept {
  // The reparse tag means something only when the reparse-point attribute is set.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

void clear_read_only(std::wstring_view path) noexcept {
  DWORD attributes = ::GetFileAttributesW(std::wstring(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) clear_read_only(path, attributes);
}

bool clear_read_only(std::wstring_view path, DWORD attributes) noexcept {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  // No attribute left is said as FILE_ATTRIBUTE_NORMAL.
  DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
  ::SetFileAttributesW(std::wstring(path).c_str(),
                       writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
  return true;
}

namespace {

// Writes the copy's cached data to the disk before it takes the target's place.
DWORD flush_file(const std::wstring& path, uint64_t& size) {
  unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(file.get(), &length) || !::FlushFileBuffers(file.get())) {
    return ::GetLastError();
  }
  size = static_cast<uint64_t>(length.QuadPart);
  return ERROR_SUCCESS;
}

DWORD copy_beside(const std::wstring& source, const std::wstring& copy, uint64_t& size) {
  clear_read_only(copy);
  if (!::CopyFileExW(source.c_str(), copy.c_str(), nullptr, nullptr, nullptr, 0)) {
    return ::GetLastError();
  }
  // CopyFileExW carries the source's attributes over, read-only included.
  clear_read_only(copy);
  return flush_file(copy, size);
}

}  // namespace

DWORD replace_with_copy(std::wstring_view source, std::wstring_view target,
                        uint64_t& size) noexcept {
  const std::wstring from(source);
  const std::wstring to(target);
  const std::wstring copy = to + L".new";
  uint64_t copied = 0;
  DWORD error = copy_beside(from, copy, copied);
  if (error == ERROR_SUCCESS) {
    // Windows refuses to replace a read-only file.
    clear_read_only(to);
    if (!::MoveFileExW(copy.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ::GetLastError();
    }
  }
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(copy.c_str());
    return error;
  }
  size = copied;
  return ERROR_SUCCESS;
}

}  // namespace setup::win
