// Reading a whole file: the settings file, and the payload streams of helpers and benchmarks.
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

}  // namespace setup::win
