// The failure sentences of every step, reason and what changed, as the host writes them and sends
// their parts: the table that the page's test reads too (ui/test/failure-sentences.json), so
// that the page's English is the host's sentence word for word.
#include "install/failure_text.h"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "payload/payload.h"
#include "shell/page_events.h"
#include "support/test_support.h"
#include "win/text.h"

namespace setup {
namespace {

// The table beside the page's tests; VORLEN_WRITE_FAILURE_SENTENCES=1 writes it anew.
std::wstring table_path() {
  std::wstring path = win::to_wide(VORLEN_SOURCE_DIR "/ui/test/failure-sentences.json");
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Under Wine the source folder is a Linux path: drive Z: is the root.
  return path.starts_with(L"\\") ? L"Z:" + path : path;
}

// A cause with a code and a fixed system text, the same under Wine and on Windows.
SetupError cause_of(uint32_t win32_code) {
  return SetupError::system(static_cast<int32_t>(0x80070000u | win32_code), L"The system's text.");
}

struct ReasonCase {
  uint32_t code;
  std::wstring_view holder;
};

constexpr auto REASONS = std::to_array<ReasonCase>({
    {ERROR_SHARING_VIOLATION, L"Clip Editor"},
    {ERROR_SHARING_VIOLATION, L""},
    {ERROR_DISK_FULL, L""},
    {ERROR_ALREADY_EXISTS, L""},
    {ERROR_FILENAME_EXCED_RANGE, L""},
    {ERROR_WRITE_PROTECT, L""},
    {ERROR_FILE_NOT_FOUND, L""},
});

constexpr auto STEPS = std::to_array<FailedStep>(
    {FailedStep::folder, FailedStep::backup, FailedStep::program, FailedStep::uninstaller,
     FailedStep::shortcut, FailedStep::entry, FailedStep::removal});

// What a run left changed (an install) or did after its failure (an uninstall).
struct Changes {
  bool after_removal;
  std::vector<FailureItem> items;
};

std::vector<Changes> every_change() {
  const std::wstring program = L"C:\\V\\vorlen.exe";
  return {
      {false, {}},
      {false, {make_item(item::NEW_FOLDER, L"C:\\V")}},
      {false,
       {make_item(item::ENTRY), make_item(item::NEW_SHORTCUT, L"C:\\S\\Vorlen.lnk"),
        make_item(item::NEW_VERSION, program, L"C:\\V\\vorlen.old-7.exe"),
        make_item(item::NEW_FILE, L"C:\\V\\uninstall.exe"), make_item(item::NEW_FOLDER, L"C:\\V")}},
      {true, {}},
      {true, {make_item(item::SHORTCUTS_BACK)}},
      {true,
       {make_item(item::SHORTCUT_NOT_BACK, L"C:\\D\\Vorlen.lnk"), make_item(item::NO_AUTOSTART)}},
  };
}

SetupError with_changes(const SetupError& error, const Changes& changes) {
  return changes.after_removal ? followed_by_after_removal(error, changes.items)
                               : followed_by_changes(error, changes.items);
}

// One line per failure: {"details":<as the page gets them>,"text":<the host's English>}.
std::string row(const SetupError& failure) {
  EXPECT_NE(failure.details(), nullptr) << failure.text();
  const std::string details = failure.details() ? failure_details_json(*failure.details()) : "{}";
  return "{\"details\":" + details + ",\"text\":" + json_quote(failure.text()) + "}";
}

std::vector<std::string> every_failure() {
  std::vector<std::string> rows;
  for (const Changes& changes : every_change()) {
    for (FailedStep step : STEPS) {
      for (const ReasonCase& reason : REASONS) {
        rows.push_back(row(with_changes(
            step_failure(cause_of(reason.code), step, L"C:\\V\\vorlen.exe", reason.holder),
            changes)));
      }
    }
    const SetupError too_long = path_too_long_failure(cause_of(ERROR_FILENAME_EXCED_RANGE),
                                                      L"C:\\L\\Vorlen\\uninstall.old-7.exe", 259);
    rows.push_back(row(too_long));
    rows.push_back(row(with_changes(SetupError::io_message(std::string(DAMAGED_PAYLOAD_TEXT))
                                        .with_text_key(DAMAGED_PAYLOAD_KEY),
                                    changes)));
  }
  return rows;
}

TEST(FailureText, EveryStepReasonAndChangeIsTheTableThePageReads) {
  std::vector<std::string> rows = every_failure();
  std::string table;
  for (const std::string& line : rows) table += line + "\n";
  if (const char* write = std::getenv("VORLEN_WRITE_FAILURE_SENTENCES"); write && *write == '1') {
    testing::write_file(table_path(), table);
  }
  std::optional<std::string> stored = testing::read_file(table_path());
  ASSERT_TRUE(stored) << "no table at " << win::to_utf8(table_path());
  std::istringstream lines(*stored);
  std::string line;
  size_t index = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(index, rows.size()) << "the table has more rows than the host writes";
    EXPECT_EQ(line, rows[index]) << "row " << index + 1;
    ++index;
  }
  EXPECT_EQ(index, rows.size()) << "the table has fewer rows than the host writes";
}

// Which sentence leads is the host's decision, sent to the page as its key.
TEST(FailureText, TheLeadIsDecidedByTheHost) {
  struct Case {
    const char* what;
    FailureDetails details;
    std::string lead;
  };
  auto details = [](std::string reason, std::string holder, std::string text_key) {
    FailureDetails made;
    made.reason = std::move(reason);
    made.holder = std::move(holder);
    made.text_key = std::move(text_key);
    return made;
  };
  const auto cases = std::to_array<Case>({
      {"in use by a named program", details("inUse", "Clip Editor", ""), "whyInUse"},
      {"in use by another program", details("inUse", "", ""), "whyInUseOther"},
      {"a full disk", details("diskFull", "", ""), "whyDiskFull"},
      {"a too-long install folder", details("installPathTooLong", "", ""), "installPathTooLong"},
      {"the damaged setup file", details("", "", "damagedPayload"), "damagedPayload"},
      {"an error's own text", details("", "", ""), ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lead_key(c.details), c.lead);
  }
}

}  // namespace
}  // namespace setup
