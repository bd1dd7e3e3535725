// FormatMessageW wrapped: the buffer is released on every path, the line break trimmed.
#include "win/error_text.h"

#include "win/unique.h"

namespace setup::win {
namespace {

bool is_trailing_space(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

}  // namespace

std::wstring system_message(DWORD code) {
  unique_hlocal_ptr<wchar_t*> buffer;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return {};
  std::wstring text(buffer.get(), length);
  while (!text.empty() && is_trailing_space(text.back())) text.pop_back();
  return text;
}

}  // namespace setup::win
