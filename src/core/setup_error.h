// The one error value of the setup's own operations, and the Result type that carries it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup {

inline constexpr std::string_view RUN_BUSY_TEXT =
    "Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, then "
    "try again.";

// One thing that a failure's text names after it: something a failed install left changed, or
// what an uninstall did after it failed. `key` says which; the paths that its text names beside.
struct FailureItem {
  std::string key;
  std::string path;    // empty where the text names none
  std::string backup;  // the previous version kept beside a new one
  bool operator==(const FailureItem&) const = default;
};

// The parts that a failure's English text is made of, as values, so that a page can write the
// same sentence in its own language: the failed step and the reason (keys), the file, the program
// that holds it, the system's text, and what the run changed or did after the failure.
struct FailureDetails {
  std::string step;      // the failed step's key; empty when the failure is no step's
  std::string reason;    // the reason's key; empty: `text` leads
  std::string file;      // the file or path the reason names
  std::string holder;    // the program that holds the file; empty: another program
  uint32_t limit = 0;    // the longest path Windows allows, where the reason names it
  std::string system;    // the system's text given in brackets; empty: none
  std::string text;      // without a reason: the error's own text before what changed
  std::string text_key;  // the page's key of `text` where it has one ("damagedPayload")
  std::optional<std::vector<FailureItem>> changed;  // empty: "Nothing was changed."
  std::optional<std::vector<FailureItem>> after;    // after a failed removal; empty: nothing
  bool operator==(const FailureDetails&) const = default;
};

class SetupError {
 public:
  enum class Kind : uint8_t { Io, Shell, System, Message, Busy, VorlenRunning };

  // I/O error carrying a Win32 code: "<system message> (os error <code>)".
  static SetupError io(uint32_t win32_code);
  // I/O error raised with its own text, such as "corrupt deflate stream".
  static SetupError io_message(std::string text);
  // An error reported by the shell, in the shell's own words ("unknown path").
  static SetupError shell(std::string text);
  // HRESULT failure; the description is taken from the thread's error information
  // when it has one, else from the system's message for the code.
  static SetupError system(int32_t hresult);
  // HRESULT failure with a description already at hand (empty: none).
  static SetupError system(int32_t hresult, std::wstring_view description);
  static SetupError message(std::string text);
  // Another run holds the run lock, in this process or another: RUN_BUSY_TEXT.
  static SetupError busy();
  // Vorlen was asked to close and kept running, and the run may not force it.
  static SetupError vorlen_running();

  // Out of line: an error is copied, moved and destroyed at every call that returns a Result,
  // and the inline forms of its string and shared details cost bytes at each of those places.
  SetupError(const SetupError& other);
  SetupError(SetupError&& other) noexcept;
  SetupError& operator=(const SetupError& other);
  SetupError& operator=(SetupError&& other) noexcept;
  ~SetupError();

  // The same error with a text that says what failed and what to do first, and the system's
  // text after it in brackets: "<lead> (<text>)". Kind and code stay.
  SetupError explained(std::string_view lead) const;
  // The same error with a sentence after its text: "<text> <note>". Kind and code stay.
  SetupError followed_by(std::string_view note) const;

  // The same error with the parts of its text beside it (the text stays as it is).
  SetupError with_details(FailureDetails details) const;
  // The same error with its text under `key`, so that a page can show it in its language.
  SetupError with_text_key(std::string_view key) const;

  Kind kind() const noexcept { return kind_; }
  // The Win32 code of an I/O error that carries one, or the HRESULT of a system error.
  std::optional<uint32_t> code() const noexcept { return code_; }
  // UTF-8 text: the only part of an error that leaves the program.
  const std::string& text() const noexcept { return text_; }
  // The parts of the text, where the error was given them (else null); explained() and
  // followed_by() drop them, since the text they make is no longer the parts' sentence.
  const FailureDetails* details() const noexcept { return details_.get(); }

 private:
  SetupError(Kind kind, std::optional<uint32_t> code, std::string text)
      : kind_(kind), code_(code), text_(std::move(text)) {}

  Kind kind_;
  std::optional<uint32_t> code_;
  std::string text_;
  // Shared, so that an error stays cheap to copy: most have none.
  std::shared_ptr<const FailureDetails> details_;
};

// The text rules, apart from where the system message comes from.
std::string io_error_text(std::wstring_view system_message, uint32_t code);
std::string system_error_text(std::wstring_view description, int32_t hresult);

template <class T = void>
struct [[nodiscard]] Result : std::expected<T, SetupError> {
  using Base = std::expected<T, SetupError>;
  using Base::Base;
  Result(SetupError error) : Base(std::unexpect, std::move(error)) {}
  Result(Base base) : Base(std::move(base)) {}
};

}  // namespace setup
