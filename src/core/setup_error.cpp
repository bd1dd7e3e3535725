// Error texts, and the conversions that ask the system for its wording.
#include "core/setup_error.h"

#include <windows.h>

#include <oleauto.h>

#include "win/error_text.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// Takes the calling thread's COM error object and returns its description without trailing white
// space. GetErrorInfo also clears the object from the thread, so a second call for the same
// failure finds nothing. Each missing piece gives an empty text, which system(hresult) reads as
// "use the system's message".
std::wstring error_info_description() {
  win::com_ptr<IErrorInfo> info;
  // S_FALSE means that no error object is set, yet it is a success code, so FAILED() would let it
  // through.
  if (::GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  win::unique_bstr description;
  if (FAILED(info->GetDescription(description.put())) || !description) return {};
  std::wstring text(description.get(), ::SysStringLen(description.get()));
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  return text;
}

// "0x" and eight upper-case hexadecimal digits (the C library's printf would cost 10 KB).
std::string hex_code(uint32_t value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text = "0x";
  // From the highest four bits down to the lowest, so leading zeros stay: 5 gives "0x00000005".
  for (int shift = 28; shift >= 0; shift -= 4) text += DIGITS[(value >> shift) & 0xF];
  return text;
}

}  // namespace

// The code is written in decimal: "Access is denied." with 5 gives "Access is denied. (os error
// 5)".
std::string io_error_text(std::wstring_view system_message, uint32_t code) {
  return win::concat({win::to_utf8(system_message), " (os error ", std::to_string(code), ")"});
}

// Without a description the code stands alone, with no brackets: -2147024891 gives "0x80070005".
std::string system_error_text(std::wstring_view description, int32_t hresult) {
  std::string code = hex_code(static_cast<uint32_t>(hresult));
  if (description.empty()) return code;
  return win::concat({win::to_utf8(description), " (", code, ")"});
}

SetupError::SetupError(const SetupError& other) = default;
SetupError::SetupError(SetupError&& other) noexcept = default;
SetupError& SetupError::operator=(const SetupError& other) = default;
SetupError& SetupError::operator=(SetupError&& other) noexcept = default;
SetupError::~SetupError() = default;

SetupError SetupError::io(uint32_t win32_code) {
  return {Kind::Io, win32_code, io_error_text(win::system_message(win32_code), win32_code)};
}

SetupError SetupError::io_message(std::string text) {
  return {Kind::Io, std::nullopt, std::move(text)};
}

SetupError SetupError::shell(std::string text) {
  return {Kind::Shell, std::nullopt, std::move(text)};
}

SetupError SetupError::system(int32_t hresult) {
  // Read before the system's message is asked for, as a later COM call on this thread could
  // replace the error object.
  std::wstring description = error_info_description();
  if (description.empty()) description = win::system_message(static_cast<DWORD>(hresult));
  return system(hresult, description);
}

SetupError SetupError::system(int32_t hresult, std::wstring_view description) {
  return {Kind::System, static_cast<uint32_t>(hresult), system_error_text(description, hresult)};
}

SetupError SetupError::message(std::string text) {
  return {Kind::Message, std::nullopt, std::move(text)};
}

SetupError SetupError::explained(std::string_view lead) const {
  return {kind_, code_, win::concat({lead, " (", text_, ")"})};
}

SetupError SetupError::followed_by(std::string_view note) const {
  // An empty note returns a full copy, details included; any other note goes through the
  // constructor, which leaves details_ null.
  if (note.empty()) return *this;
  std::string text = text_;
  text += ' ';
  text += note;
  return {kind_, code_, std::move(text)};
}

SetupError SetupError::with_details(FailureDetails details) const {
  // The copy gets a new details object in place of the shared one, so other errors that share the
  // old details keep them.
  SetupError error = *this;
  // Not make_shared: its type-tag comparison keeps libstdc++'s shared_ptr support (2 KB) in.
  error.details_ = std::shared_ptr<const FailureDetails>(new FailureDetails(std::move(details)));
  return error;
}

// Starts from blank details: a step, reason or changed list that the error already carried is
// replaced, not merged.
SetupError SetupError::with_text_key(std::string_view key) const {
  FailureDetails details;
  details.text = text_;
  details.text_key = key;
  return with_details(std::move(details));
}

SetupError SetupError::busy() { return {Kind::Busy, std::nullopt, std::string(RUN_BUSY_TEXT)}; }

SetupError SetupError::vorlen_running() {
  return {Kind::VorlenRunning, std::nullopt,
          "Vorlen is still running. Close it, then run Vorlen Setup again."};
}

}  // namespace setup
