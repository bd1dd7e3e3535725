// System queries with their buffer-size quirks handled in one place.
#include "win/system.h"

#include <sddl.h>

#include <vector>

#include "win/library.h"

namespace setup::win {
namespace {

// GetTempPath2W as Windows declares it; mingw-w64's headers do not have it yet.
using GetTempPath2W_function = DWORD WINAPI(DWORD buffer_length, LPWSTR buffer);

}  // namespace

// Doubles the buffer from 260 characters until the path fits with room to spare: 260, 520, 1040
// and so on up to 33280, the first size past the limit below. If even that is filled, there is no
// result.
std::optional<std::wstring> try_module_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer means the path may be cut; Wine then leaves no terminating NUL.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring temp_dir() {
  // Looked up once, at the first call. kernel32.dll stays loaded for the life of the process, so
  // the pointer remains valid without a reference to the module.
  static const auto get_temp_path2 =
      find_function<GetTempPath2W_function>(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer) : 0;
  // A length above the given size is the size needed, not a path, so it counts as a failure. The
  // older function is then tried, and an empty string tells the caller that both failed.
  if (length == 0 || length > MAX_PATH + 1) length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  return std::wstring(buffer, length);
}

std::wstring system_dir() {
  wchar_t buffer[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buffer, length);
}

std::optional<std::wstring> try_environment_variable(std::wstring_view name) {
  std::wstring key(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    // Zero alone is ambiguous, so the error code decides between a missing variable and an empty
    // one. It was cleared before the call because a successful call need not reset it.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(size, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
  // The variable can be removed between the two calls, and then counts as missing.
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(length);
  return value;
}

std::optional<std::wstring> try_full_path(std::wstring_view path) {
  std::wstring text(path);
  DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
  // The first call counts the terminating NUL and the second does not: C:\a gives 5, then 4. A
  // length that reaches `size` means the result changed in between and did not fit.
  if (length == 0 || length >= size) return std::nullopt;
  full.resize(length);
  return full;
}

std::optional<std::wstring> try_process_user_sid() {
  unique_handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // The call above has no buffer and so fails by design; only the size it reports matters. A size
  // too small for the structure means it reported nothing usable.
  if (size < sizeof(TOKEN_USER)) return std::nullopt;
  // TOKEN_USER points into the same buffer at the SID that follows it: keep it aligned.
  std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  // The system allocates this text with LocalAlloc, so it needs an owner that frees it; the caller
  // gets a copy.
  unique_hlocal_ptr<wchar_t*> text;
  if (!::ConvertSidToStringSidW(user->User.Sid, text.put())) return std::nullopt;
  return std::wstring(text.get());
}

// Searches the system folder alone, so a DLL of the same name beside the program or in the current
// folder is not picked up. The result is empty on failure and must be tested, as
// programs_holding_file does.
unique_hmodule load_system_library(const wchar_t* name) {
  return unique_hmodule(::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace setup::win
