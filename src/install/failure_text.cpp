// Failure texts that name the step, the file and the way forward.
#include "install/failure_text.h"

#include <windows.h>

#include <array>
#include <cctype>

#include "core/english_texts.h"
#include "win/restart_manager.h"
#include "win/text.h"

namespace setup {
namespace {

// C strings: a pointer each, where a view would add its length.
constexpr std::array<const char*, 7> STEP_KEYS = {"folder",   "backup", "program", "uninstaller",
                                                  "shortcut", "entry",  "removal"};

// The order matters: each value is the index of its key in REASON_KEYS, so a new reason needs its
// key at the same position.
enum class Reason : uint8_t {
  in_use,
  disk_full,
  file_in_the_way,
  path_too_long,
  not_writable,
  other
};

// These are the camelCase keys that go into FailureDetails.reason and, behind "why", pick the
// English sentence.
constexpr std::array<const char*, 6> REASON_KEYS = {"inUse",       "diskFull",    "fileInTheWay",
                                                    "pathTooLong", "notWritable", "other"};

// A missing code becomes 0, which matches no case and ends as `other`. The in-use codes are tested
// first through is_in_use_code, so that this choice and the lookup of the holder in step_failure
// rest on the same list.
Reason reason_of(std::optional<uint32_t> code) {
  const uint32_t value = code.value_or(0);
  if (is_in_use_code(value)) return Reason::in_use;
  switch (value) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Reason::disk_full;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIRECTORY: return Reason::file_in_the_way;
    case ERROR_FILENAME_EXCED_RANGE: return Reason::path_too_long;
    case ERROR_WRITE_PROTECT:
    case ERROR_DIR_NOT_EMPTY: return Reason::not_writable;
    default: return Reason::other;
  }
}

// The key of the shared English text: the prefix and the part's key ("why" + "inUse": whyInUse).
std::string text_key(std::string_view prefix, std::string_view key) {
  // The key's first letter sits at index prefix.size() once appended, and is raised there: "fail"
  // + "program" gives failProgram. With an empty key nothing was appended, so the size check
  // leaves the prefix alone and key[0] is not read.
  std::string name(prefix);
  name += key;
  if (name.size() > prefix.size()) name[prefix.size()] = static_cast<char>(std::toupper(key[0]));
  return name;
}

// The error's details, or new ones that lead with its text.
FailureDetails details_or_text(const SetupError& error) {
  // The copy keeps the step, reason and file that an earlier step_failure stored, so that a caller
  // can add its list of changes without losing them.
  if (error.details()) return *error.details();
  FailureDetails details;
  details.text = error.text();
  return details;
}

// The reason's sentence: the holder named, or another program.
std::string reason_lead_key(std::string_view reason, std::string_view holder) {
  // Only the in-use reason has a second sentence for an unknown holder: "inUse" with no holder
  // gives whyInUseOther, with one whyInUse. For "diskFull" the holder plays no part and the key is
  // whyDiskFull.
  if (reason == REASON_KEYS[static_cast<size_t>(Reason::in_use)] && holder.empty()) {
    return text_key("why", "inUseOther");
  }
  return text_key("why", reason);
}

}  // namespace

// The path reason is returned as it stands, because its text has no "why" form; the general branch
// would turn it into whyInstallPathTooLong. The text's own key counts only when there is no
// reason.
std::string lead_key(const FailureDetails& details) {
  if (details.reason == INSTALL_PATH_TOO_LONG) return std::string(INSTALL_PATH_TOO_LONG);
  if (!details.reason.empty()) return reason_lead_key(details.reason, details.holder);
  return details.text_key;
}

// STEP_KEYS follows the order of FailedStep, so the step's value is its index.
std::string_view step_key(FailedStep step) { return STEP_KEYS[static_cast<size_t>(step)]; }

std::string_view step_words(FailedStep step) {
  return english_text(text_key("fail", step_key(step)));
}

FailureItem make_item(std::string_view key, std::wstring_view path, std::wstring_view backup) {
  return {std::string(key), win::to_utf8(path), win::to_utf8(backup)};
}

// For example, a System error 0x80070020 yields 0x20 (32, ERROR_SHARING_VIOLATION) and so reads as
// in use, while 0x80004005 is of another facility and stays whole. Errors of other kinds keep
// their code unchanged.
std::optional<uint32_t> win32_code_of(const SetupError& error) {
  std::optional<uint32_t> code = error.code();
  if (!code) return std::nullopt;
  if (error.kind() == SetupError::Kind::System && (*code & 0xFFFF0000u) == 0x80070000u) {
    return *code & 0xFFFFu;
  }
  return code;
}

// A code added here changes two things: the reason becomes "inUse", and step_failure starts asking
// the Restart Manager for the holder.
bool is_in_use_code(uint32_t code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

std::string_view reason_key(std::optional<uint32_t> code) {
  return REASON_KEYS[static_cast<size_t>(reason_of(code))];
}

// The text and the details of a failure agree because both take the reason from reason_key; the
// holder affects the sentence only for an in-use code.
std::string failure_lead(std::string_view what, std::wstring_view file,
                         std::optional<uint32_t> code, std::wstring_view holder) {
  const std::string path = win::to_utf8(file);
  const std::string holder_name = win::to_utf8(holder);
  return english(reason_lead_key(reason_key(code), holder_name),
                 {{"step", what}, {"file", path}, {"holder", holder_name}});
}

std::string item_words(const FailureItem& changed) {
  std::string words =
      english(text_key("item", changed.key), {{"path", changed.path}, {"backup", changed.backup}});
  // An item whose key yields no text is still reported, by its bare path.
  return words.empty() ? changed.path : words;
}

std::string changes_text(const std::vector<FailureItem>& changes) {
  if (changes.empty()) return std::string(english_text("nothingChanged"));
  std::string items;
  for (const FailureItem& item : changes) {
    // The separator goes in only once something precedes it, so a single item stands alone and two
    // are joined by one separator.
    if (!items.empty()) items += english_text("itemSeparator");
    items += item_words(item);
  }
  return english("changed", {{"items", items}});
}

// Here the items are whole sentences, so they are joined by a space and not wrapped in the
// "changed" text as in changes_text.
std::string after_removal_text(const std::vector<FailureItem>& after) {
  if (after.empty()) return std::string(english_text("nothingChanged"));
  std::string text;
  for (const FailureItem& done : after) {
    if (!text.empty()) text += ' ';
    text += item_words(done);
  }
  return text;
}

// The Restart Manager is asked only for an in-use code, since no other reason names a holder. When
// several programs hold the file the first one is named; when none is found the holder stays empty
// and the text speaks of another program.
SetupError step_failure(const SetupError& cause, FailedStep step, std::wstring_view file) {
  std::optional<uint32_t> code = win32_code_of(cause);
  std::wstring holder;
  if (code && is_in_use_code(*code)) {
    std::vector<std::wstring> holders = win::programs_holding_file(file);
    if (!holders.empty()) holder = holders.front();
  }
  return step_failure(cause, step, file, holder);
}

SetupError step_failure(const SetupError& cause, FailedStep step, std::wstring_view file,
                        std::wstring_view holder) {
  std::optional<uint32_t> code = win32_code_of(cause);
  FailureDetails details;
  details.step = step_key(step);
  details.reason = reason_key(code);
  details.file = win::to_utf8(file);
  // The holder is stored only with the in-use reason, so a name passed along with, say, a full
  // disk does not reach the page.
  if (reason_of(code) == Reason::in_use) details.holder = win::to_utf8(holder);
  // The system's own text is kept apart, so that the page can show it beside a sentence in its own
  // language.
  details.system = cause.text();
  return cause.explained(failure_lead(step_words(step), file, code, holder))
      .with_details(std::move(details));
}

SetupError path_too_long_failure(const SetupError& cause, std::wstring_view path, uint32_t limit) {
  FailureDetails details;
  details.reason = INSTALL_PATH_TOO_LONG;
  details.file = win::to_utf8(path);
  details.limit = limit;
  details.system = cause.text();
  // The list is made present but empty, which states that nothing changed; left unset it would say
  // nothing about changes.
  details.changed.emplace();
  const std::string longest = std::to_string(limit);
  return cause
      .explained(english("installPathTooLong", {{"file", details.file}, {"limit", longest}}))
      .followed_by(english_text("nothingChanged"))
      .with_details(std::move(details));
}

// The text is built before the list is moved into the details; the other way round, changes_text
// would see a moved-from list and could report that nothing was changed.
SetupError followed_by_changes(const SetupError& error, std::vector<FailureItem> changes) {
  FailureDetails details = details_or_text(error);
  std::string text = changes_text(changes);
  details.changed = std::move(changes);
  return error.followed_by(text).with_details(std::move(details));
}

// Works as followed_by_changes does, but fills `after` instead of `changed`, and the text must
// likewise be made before the move.
SetupError followed_by_after_removal(const SetupError& error, std::vector<FailureItem> after) {
  FailureDetails details = details_or_text(error);
  std::string text = after_removal_text(after);
  details.after = std::move(after);
  return error.followed_by(text).with_details(std::move(details));
}

}  // namespace setup
