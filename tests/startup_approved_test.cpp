// The user's start-up choices: they go with the Run values that the uninstall removes, and only
// those.
#include "uninstall/startup_approved.h"

#include <algorithm>
#include <array>
#include <vector>

#include "install/layout.h"
#include "support/test_support.h"
#include "uninstall/uninstall.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::registry_key_exists;
using testing::RegistrySandbox;
using testing::sorted_registry_value_names;

// Checks that remove_autostart_entries deletes the Run values whose command starts the program in
// the install folder, and with each of them the StartupApproved value of the same name. A test
// creates its RegistrySandbox first and then plants values through set_value, so the writes, the
// removal and the final listing all work on the redirected HKEY_CURRENT_USER. The second test also
// calls remove_startup_approvals directly, with names that have no value.
const std::wstring INSTALL_DIR = L"C:\\Users\\u1\\AppData\\Local\\Vorlen";
const std::wstring STARTUP_FOLDER_KEY_PATH =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

// What Windows stores for an entry: 02 (on) or 03 (off) and the time of the choice.
const std::array<BYTE, 12> TURNED_OFF = {0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 1, 2};

// A RegistrySandbox must be alive here, or the value lands in the user's real registry.
// RegCreateKeyExW opens an existing key and otherwise creates it with its missing parents, so
// callers need no preparation.
void set_value(std::wstring_view key_path, std::wstring_view name, DWORD type, const void* data,
               size_t size) {
  win::unique_hkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(key_path).c_str(), 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), std::wstring(name).c_str(), 0, type,
                             static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
            ERROR_SUCCESS);
}

void set_run_text(std::wstring_view name, const std::wstring& text) {
  // The size is in bytes and includes the terminating null that REG_SZ data carries: six
  // characters give (6 + 1) * 2 = 14 bytes.
  set_value(RUN_KEY_PATH, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Every entry gets the same data, since the tests compare only which value names remain.
void set_choice(std::wstring_view key_path, std::wstring_view name) {
  set_value(key_path, name, REG_BINARY, TURNED_OFF.data(), TURNED_OFF.size());
}

TEST(StartupApproved, ChoicesGoWithTheRunValuesThatStartVorlen) {
  struct Case {
    const wchar_t* name;
    std::optional<std::wstring> run_text;  // nothing: no Run value of that name
    bool choice_removed;
  };
  const std::wstring program = INSTALL_DIR + L"\\vorlen.exe";
  // A quoted command with an argument and a bare path both count as starting the program. The last
  // row spells the path with a variable, and both its Run value and its choice must stay.
  const auto cases = std::to_array<Case>({
      {L"Vorlen", L"\"" + program + L"\" --minimized", true},
      {L"Vorlen Tray", program, true},
      {L"OtherTool", L"C:\\Tools\\other.exe", false},
      // A choice left for an entry that no longer exists is another program's business.
      {L"Vorlen (old)", std::nullopt, false},
      {L"Through LOCALAPPDATA", L"%LOCALAPPDATA%\\Vorlen\\vorlen.exe", false},
  });
  RegistrySandbox registry;
  for (const Case& c : cases) {
    if (c.run_text) set_run_text(c.name, *c.run_text);
    set_choice(STARTUP_APPROVED_RUN_KEY_PATH, c.name);
  }
  // The same names in the neighbouring key of the Startup folder's shortcuts stay.
  set_choice(STARTUP_FOLDER_KEY_PATH, L"Vorlen");

  remove_autostart_entries(INSTALL_DIR);

  std::vector<std::wstring> kept;
  for (const Case& c : cases) {
    if (!c.choice_removed) kept.emplace_back(c.name);
  }
  // The table is not in name order: "Vorlen (old)" comes before "Through LOCALAPPDATA" there but
  // after it in the sorted listing.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(sorted_registry_value_names(STARTUP_APPROVED_RUN_KEY_PATH), kept);
  EXPECT_EQ(sorted_registry_value_names(RUN_KEY_PATH),
            (std::vector<std::wstring>{L"OtherTool", L"Through LOCALAPPDATA"}));
  EXPECT_EQ(sorted_registry_value_names(STARTUP_FOLDER_KEY_PATH),
            std::vector<std::wstring>{L"Vorlen"});
}

TEST(StartupApproved, RunValueWithoutAChoiceAndNoChoicesKey) {
  RegistrySandbox registry;
  set_run_text(L"Vorlen", INSTALL_DIR + L"\\vorlen.exe");
  remove_autostart_entries(INSTALL_DIR);
  EXPECT_TRUE(sorted_registry_value_names(RUN_KEY_PATH).empty());
  // This check has to come before the next set_choice, which creates the key itself.
  EXPECT_FALSE(registry_key_exists(STARTUP_APPROVED_RUN_KEY_PATH)) << "the key must not be created";

  set_choice(STARTUP_APPROVED_RUN_KEY_PATH, L"OtherTool");
  remove_startup_approvals(std::vector<std::wstring>{L"Vorlen", L"Missing"});
  EXPECT_EQ(sorted_registry_value_names(STARTUP_APPROVED_RUN_KEY_PATH),
            std::vector<std::wstring>{L"OtherTool"});
}

}  // namespace
}  // namespace setup
