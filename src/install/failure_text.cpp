// Failure texts that name the step, the file and the way forward.
#include "install/failure_text.h"

#include <windows.h>

#include <array>

#include "win/restart_manager.h"
#include "win/text.h"

namespace setup {
namespace {

// Turns a failed step's error code into a sentence for the user and, beside it, into
// FailureDetails that hold the same facts as keys and paths. Sentence and key both rest on one
// classification, reason_of, so they cannot disagree. step_failure explains the cause first;
// followed_by_changes or followed_by_after_removal then appends what the run left behind and keeps
// the details gathered so far. The two tables are indexed by enum value, so their rows must stay
// in the order of FailedStep and Reason.
struct StepRow {
  std::string_view key;
  std::string_view words;
};

constexpr std::array<StepRow, 7> STEPS = {{
    {"folder", "The install folder could not be created"},
    {"backup", "The installed Vorlen could not be backed up"},
    {"program", "Vorlen could not be replaced"},
    {"uninstaller", "The uninstaller could not be replaced"},
    {"shortcut", "The shortcut could not be created"},
    {"entry", "Vorlen could not be registered with Windows"},
    {"removal", "Vorlen could not be removed"},
}};

enum class Reason : uint8_t {
  in_use,
  disk_full,
  file_in_the_way,
  path_too_long,
  not_writable,
  other
};

// One key per Reason, in the same order: Reason::path_too_long has the value 3 and selects
// "pathTooLong".
constexpr std::array<std::string_view, 6> REASON_KEYS = {
    "inUse", "diskFull", "fileInTheWay", "pathTooLong", "notWritable", "other"};

// A missing code counts as 0, which matches no case and ends as Reason::other. The in-use codes
// are tested first, by the same function that makes step_failure look for a holder.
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

// The error's details, or new ones that lead with its text.
FailureDetails details_or_text(const SetupError& error) {
  if (error.details()) return *error.details();
  FailureDetails details;
  details.text = error.text();
  return details;
}

}  // namespace

// The enum value is the row number: FailedStep::program is 2 and gives "program".
std::string_view step_key(FailedStep step) { return STEPS[static_cast<size_t>(step)].key; }

std::string_view step_words(FailedStep step) { return STEPS[static_cast<size_t>(step)].words; }

FailureItem make_item(std::string_view key, std::wstring_view path, std::wstring_view backup) {
  return {std::string(key), win::to_utf8(path), win::to_utf8(backup)};
}

std::optional<uint32_t> win32_code_of(const SetupError& error) {
  std::optional<uint32_t> code = error.code();
  if (!code) return std::nullopt;
  // Only the System kind is unwrapped: 0x80070020 has the Win32 facility in its upper half and
  // becomes 0x20, ERROR_SHARING_VIOLATION. Without this the reason would come out as "other".
  if (error.kind() == SetupError::Kind::System && (*code & 0xFFFF0000u) == 0x80070000u) {
    return *code & 0xFFFFu;
  }
  return code;
}

bool is_in_use_code(uint32_t code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

std::string_view reason_key(std::optional<uint32_t> code) {
  return REASON_KEYS[static_cast<size_t>(reason_of(code))];
}

std::string failure_lead(std::string_view what, std::wstring_view file,
                         std::optional<uint32_t> code, std::wstring_view holder) {
  const std::string text = std::string(what) + ": ";
  const std::string path = win::to_utf8(file);
  // The reason picks the whole ending, not just a word. For FailedStep::program with
  // ERROR_DISK_FULL the text reads "Vorlen could not be replaced: the disk that holds <path> is
  // full. Free some space, then try again."
  switch (reason_of(code)) {
    case Reason::in_use: {
      std::string program = holder.empty() ? std::string(ANOTHER_PROGRAM) : win::to_utf8(holder);
      return text + path + " is in use by " + program + ". Close that program, then try again.";
    }
    case Reason::disk_full:
      return text + "the disk that holds " + path + " is full. Free some space, then try again.";
    case Reason::file_in_the_way:
      return text + "a file stands where the folder " + path +
             " belongs. Move or rename that file, then try again.";
    case Reason::path_too_long: return text + "the path " + path + " is too long for Windows.";
    case Reason::not_writable:
      return text + path + " cannot be changed. Check that the drive is writable, then " +
             "try again.";
    case Reason::other: break;
  }
  return text + path + ". Try again; if it fails again, restart Windows first.";
}

std::string item_words(const FailureItem& changed) {
  const std::string_view key = changed.key;
  if (key == item::ENTRY) return "the uninstall entry holds the new version";
  if (key == item::NEW_SHORTCUT) return "new shortcut " + changed.path;
  if (key == item::NEW_VERSION) {
    return changed.path + " is the new version (the previous one is " + changed.backup + ")";
  }
  if (key == item::NEW_FILE) return "new file " + changed.path;
  if (key == item::NEW_FOLDER) return "new folder " + changed.path;
  if (key == item::SHORTCUTS_BACK) return "The shortcuts were put back.";
  if (key == item::SHORTCUT_NOT_BACK) {
    return "The shortcut " + changed.path + " could not be put back.";
  }
  if (key == item::NO_AUTOSTART) return "Vorlen no longer starts when you sign in.";
  // A key without words of its own still names its path, so an unknown item is not lost from the
  // text.
  return changed.path;
}

// Joins fragments, so it adds the separators and the final full stop itself: a new folder and a
// new file give "Changed: new folder <a>; new file <b>."
std::string changes_text(const std::vector<FailureItem>& changes) {
  if (changes.empty()) return std::string(NOTHING_CHANGED_TEXT);
  std::string text = "Changed: ";
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) text += "; ";
    text += item_words(changes[i]);
  }
  return text + ".";
}

std::string after_removal_text(const std::vector<FailureItem>& after) {
  if (after.empty()) return std::string(NOTHING_CHANGED_TEXT);
  std::string text;
  // Unlike in changes_text, the items meant for this list are full sentences with their own full
  // stops, so a space is enough between them.
  for (const FailureItem& done : after) {
    if (!text.empty()) text += ' ';
    text += item_words(done);
  }
  return text;
}

SetupError step_failure(const SetupError& cause, FailedStep step, std::wstring_view file) {
  std::optional<uint32_t> code = win32_code_of(cause);
  std::wstring holder;
  // The Restart Manager is asked only when the code points to a holder. Of several programs the
  // first is named; with none the holder stays empty and the sentence says "another program".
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
  // The holder is recorded for in-use failures alone. It may be empty here although the sentence
  // says "another program", so a page can word that case itself.
  if (reason_of(code) == Reason::in_use) details.holder = win::to_utf8(holder);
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
  // An engaged but empty list states that nothing was changed, which differs from a list that was
  // never set.
  details.changed.emplace();
  return cause
      .explained("Vorlen cannot be installed here: the path " + details.file +
                 " would be longer than the " + std::to_string(limit) +
                 " characters that Windows allows.")
      .followed_by(NOTHING_CHANGED_TEXT)
      .with_details(std::move(details));
}

SetupError followed_by_changes(const SetupError& error, std::vector<FailureItem> changes) {
  FailureDetails details = details_or_text(error);
  // The text must be built before the list is moved into the details; afterwards it could read as
  // if nothing had changed.
  std::string text = changes_text(changes);
  details.changed = std::move(changes);
  return error.followed_by(text).with_details(std::move(details));
}

SetupError followed_by_after_removal(const SetupError& error, std::vector<FailureItem> after) {
  FailureDetails details = details_or_text(error);
  std::string text = after_removal_text(after);
  details.after = std::move(after);
  return error.followed_by(text).with_details(std::move(details));
}

}  // namespace setup
