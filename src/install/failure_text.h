// The texts of failed steps: what failed, on which file, what to do, and what the run left; and
// the same as values (FailureDetails) for a page that writes them in its own language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_error.h"

namespace setup {

// The English texts come from the page's English table (core/english_texts.h).

// The steps whose failure names a file.
enum class FailedStep : uint8_t { folder, backup, program, uninstaller, shortcut, entry, removal };

// The step's key for the page ("program") and its English words ("Vorlen could not be
// replaced").
std::string_view step_key(FailedStep step);
std::string_view step_words(FailedStep step);

// The keys of what a failed install left changed, and of what an uninstall did after it failed.
namespace item {
inline constexpr std::string_view ENTRY = "entry";               // the entry holds the new version
inline constexpr std::string_view NEW_SHORTCUT = "newShortcut";  // path
inline constexpr std::string_view NEW_VERSION = "newVersion";    // path, backup
inline constexpr std::string_view NEW_FILE = "newFile";          // path
inline constexpr std::string_view NEW_FOLDER = "newFolder";      // path
inline constexpr std::string_view SHORTCUTS_BACK = "shortcutsBack";
inline constexpr std::string_view SHORTCUT_NOT_BACK = "shortcutNotBack";  // path
inline constexpr std::string_view NO_AUTOSTART = "noAutostart";
}  // namespace item

// The reason key of a too-long install folder.
inline constexpr std::string_view INSTALL_PATH_TOO_LONG = "installPathTooLong";

FailureItem make_item(std::string_view key, std::wstring_view path = {},
                      std::wstring_view backup = {});

// The Win32 code behind an error's code: itself, or the code inside a HRESULT of the Win32
// facility (0x8007xxxx). Nothing for an error without a code.
std::optional<uint32_t> win32_code_of(const SetupError& error);

// Whether the code says that another program holds the file (access denied, sharing or lock
// violation).
bool is_in_use_code(uint32_t code);

// The reason the code gives, as the page's key: "inUse", "diskFull", "fileInTheWay",
// "pathTooLong", "notWritable" or "other".
std::string_view reason_key(std::optional<uint32_t> code);

// The key of the sentence that leads a failure's text, as the host decides it for every face:
// the reason's ("whyInUse"; "whyInUseOther" when no holder is named), "installPathTooLong", or
// without a reason the key of the error's own text ("damagedPayload"); empty when the text has
// none (the page then shows the host's English text).
std::string lead_key(const FailureDetails& details);

// The sentence before the system's text: `what` ("Vorlen could not be replaced"), the file and
// the reason the code gives, then what to do: "Vorlen could not be replaced: C:\...\vorlen.exe
// is in use by another program. Close that program, then try again." `holder` names the program
// that holds the file (empty: "another program"). Pure text work.
std::string failure_lead(std::string_view what, std::wstring_view file,
                         std::optional<uint32_t> code, std::wstring_view holder);

// One item in English words: "new shortcut C:\...\Vorlen.lnk".
std::string item_words(const FailureItem& changed);

// "Nothing was changed." when `changes` is empty, otherwise "Changed: <a>; <b>."
std::string changes_text(const std::vector<FailureItem>& changes);

// The sentences after a failed removal, one per item; "Nothing was changed." for none.
std::string after_removal_text(const std::vector<FailureItem>& after);

// The cause explained by failure_lead, the holder named by the Restart Manager where it can
// tell. Kind and code stay the cause's; the details hold the parts.
SetupError step_failure(const SetupError& cause, FailedStep step, std::wstring_view file);
// The same with the holder given (empty: another program); pure text work.
SetupError step_failure(const SetupError& cause, FailedStep step, std::wstring_view file,
                        std::wstring_view holder);

// An install folder whose `path` would be longer than `limit`: nothing was changed.
SetupError path_too_long_failure(const SetupError& cause, std::wstring_view path, uint32_t limit);

// The error followed by what the failed run left changed, in its text and its details.
SetupError followed_by_changes(const SetupError& error, std::vector<FailureItem> changes);
// The error followed by what an uninstall did after its removal failed.
SetupError followed_by_after_removal(const SetupError& error, std::vector<FailureItem> after);

}  // namespace setup
