// The uninstall entry: values, types and encodings, older entries, sizes, reading the version.
#include "install/registration.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <vector>

#include "install/layout.h"
#include "support/test_support.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::RegistrySandbox;

// Drives register_uninstall_entry and read_installed_version against a sandboxed HKEY_CURRENT_USER
// and compares what is stored, byte for byte, with values built by hand. Older or odd entries are
// planted first with set_raw, the program's functions run, and raw_value fetches the type and
// bytes that resulted. A RegistrySandbox has to exist before the registry is touched, and the
// loops that write to it make a fresh one per case so that no value carries over. The rules for
// dates and sizes are also checked directly, without going through the registry.
const std::wstring INSTALL_DIR = L"C:\\Users\\u1\\AppData\\Local\\Vorlen";

struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Reads with the plain registry API rather than the program's own wrappers, so the stored type and
// a terminating NUL stay visible to the comparison. A missing key, a missing value and a failed
// read all give nullopt.
std::optional<RawValue> raw_value(std::wstring_view name) {
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), 0, KEY_READ,
                      key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value;
  DWORD size = 0;
  std::wstring value_name(name);
  // With no data buffer this call only reports the type and the size in bytes, which the second
  // call needs for its buffer.
  if (::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &value.type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size);
  if (::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &value.type, value.data.data(),
                         &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call sets size again to the bytes it really delivered, so the buffer is cut to
  // that.
  value.data.resize(size);
  return value;
}

std::vector<BYTE> sz_bytes(std::wstring_view text) {
  // The extra element stays zero and becomes the terminating NUL, since only the text itself is
  // copied over. "Vorlen" has 6 characters and gives 14 bytes.
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
  return bytes;
}

// Lowest byte first, as Windows stores a REG_DWORD: 13171 is 0x3373 and gives 73 33 00 00.
std::vector<BYTE> dword_bytes(uint32_t value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

struct ExpectedValue {
  const wchar_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Today as yyyymmdd, written out here apart from the program's own rule.
std::wstring today() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t text[16];
  // The zero padding keeps the text at eight digits, so January 2nd 2027 is 20270102.
  swprintf(text, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

// The order of the rows matters as well as their content: WritesTheValuesInTheirOrder compares
// these names, as listed, with the order in the key. A value added to the entry needs its row at
// the same position here.
std::vector<ExpectedValue> expected_entry(uint32_t size_kib) {
  return {
      {L"DisplayName", REG_SZ, sz_bytes(L"Vorlen")},
      {L"DisplayVersion", REG_SZ, sz_bytes(L"0.1.0")},
      {L"Publisher", REG_SZ, sz_bytes(L"Tessane")},
      {L"DisplayIcon", REG_SZ, sz_bytes(L"\"C:\\Users\\u1\\AppData\\Local\\Vorlen\\vorlen.exe\"")},
      {L"InstallLocation", REG_SZ, sz_bytes(L"C:\\Users\\u1\\AppData\\Local\\Vorlen")},
      {L"UninstallString", REG_SZ,
       sz_bytes(L"\"C:\\Users\\u1\\AppData\\Local\\Vorlen\\uninstall.exe\" --uninstall")},
      {L"MainBinaryName", REG_SZ, sz_bytes(L"vorlen.exe")},
      {L"NoModify", REG_DWORD, dword_bytes(1)},
      {L"NoRepair", REG_DWORD, dword_bytes(1)},
      {L"EstimatedSize", REG_DWORD, dword_bytes(size_kib)},
      {L"QuietUninstallString", REG_SZ,
       sz_bytes(L"\"C:\\Users\\u1\\AppData\\Local\\Vorlen\\uninstall.exe\" --uninstall --silent")},
      {L"InstallDate", REG_SZ, sz_bytes(today())},
      {L"URLInfoAbout", REG_SZ, sz_bytes(L"https://www.tessane.com/vorlen")},
      {L"HelpLink", REG_SZ, sz_bytes(L"https://www.tessane.com/vorlen/support")},
      {L"Comments", REG_SZ, sz_bytes(L"Instant replay for your games")},
  };
}

TEST(Registration, WritesTheTenValuesTheQuietFormAndTheProductsWithTheirTypesAndEncodings) {
  RegistrySandbox sandbox;
  // The two sizes add up to 13487616 bytes, which is 13171.5 KiB; the half is dropped, hence the
  // 13171 expected below.
  Result<> done = register_uninstall_entry(INSTALL_DIR, L"0.1.0", 6892544ull + 6595072ull);
  ASSERT_TRUE(done) << done.error().text();
  for (const ExpectedValue& expected : expected_entry(13171)) {
    SCOPED_TRACE(win::to_utf8(expected.name));
    std::optional<RawValue> value = raw_value(expected.name);
    // Ends the test on a missing value, because the lines below dereference it.
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, expected.type);
    EXPECT_EQ(value->data, expected.data);  // REG_SZ sizes count the terminating NUL
  }
  EXPECT_EQ(read_installed_version(), L"0.1.0");
}

// Windows lists a fresh key's values in the order in which they were written.
TEST(Registration, WritesTheValuesInTheirOrder) {
  SKIP_UNDER_WINE("RegEnumValueW lists values sorted by name; Windows in the order written");
  RegistrySandbox sandbox;
  ASSERT_TRUE(register_uninstall_entry(INSTALL_DIR, L"0.1.0", 0));
  std::vector<std::wstring> order;
  for (const ExpectedValue& expected : expected_entry(0)) order.emplace_back(expected.name);
  EXPECT_EQ(testing::registry_value_names(UNINSTALL_KEY_PATH), order);
}

// Runs reg.exe (a separate process, outside this process's HKCU redirect) and returns its output.
std::string run_reg_query(const std::wstring& key) {
  std::wstring program = win::system_dir() + L"\\reg.exe";
  // A run that fails gives an empty string, so the caller's searches then fail and show that there
  // was no output.
  return win::run_for_output({.program = program,
                              .command_line = L"\"" + program + L"\" query \"" + key + L"\"",
                              .flags = CREATE_NO_WINDOW})
      .value_or(std::string());
}

TEST(Registration, RegQueryReadsTheEntryBack) {
  RegistrySandbox sandbox;
  ASSERT_TRUE(register_uninstall_entry(INSTALL_DIR, L"0.1.0", 2048));
  // reg.exe does not see the redirect, so it is given the real location: the sandbox's own key
  // with the uninstall path below it.
  std::string output = run_reg_query(L"HKEY_CURRENT_USER\\" + sandbox.key_path() + L"\\" +
                                     std::wstring(UNINSTALL_KEY_PATH));
  // reg.exe puts four spaces between name, type and data and prints a REG_DWORD in hex, so 2048
  // bytes appear as 0x2 KiB.
  const auto lines = std::to_array<std::string>({
      "DisplayName    REG_SZ    Vorlen",
      "DisplayVersion    REG_SZ    0.1.0",
      "Publisher    REG_SZ    Tessane",
      "DisplayIcon    REG_SZ    \"C:\\Users\\u1\\AppData\\Local\\Vorlen\\vorlen.exe\"",
      "InstallLocation    REG_SZ    C:\\Users\\u1\\AppData\\Local\\Vorlen",
      "UninstallString    REG_SZ    \"C:\\Users\\u1\\AppData\\Local\\Vorlen\\uninstall.exe\" "
      "--uninstall",
      "MainBinaryName    REG_SZ    vorlen.exe",
      "NoModify    REG_DWORD    0x1",
      "NoRepair    REG_DWORD    0x1",
      "EstimatedSize    REG_DWORD    0x2",
      "QuietUninstallString    REG_SZ    \"C:\\Users\\u1\\AppData\\Local\\Vorlen\\uninstall.exe\" "
      "--uninstall --silent",
  });
  for (const std::string& line : lines) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\nin:\n" << output;
  }
}

// Creates the key if needed, or opens the existing one, and stores exactly the bytes given. The
// size is in bytes and no NUL is added, so callers can plant unterminated or wrongly typed data.
void set_raw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  win::unique_hkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), 0,
                              nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
}

// The quiet form is the interactive command with --silent, so both start the same uninstaller.
TEST(Registration, QuietUninstallStringIsTheUninstallStringWithSilent) {
  // Besides the usual folder, one with a space, which the quotes must enclose, and one with
  // letters outside ASCII.
  const auto folders = std::to_array<std::wstring>({
      INSTALL_DIR,
      L"D:\\Profiles\\Ana Lu\\AppData\\Local\\Vorlen",
      L"C:\\Users\\\x00E9l\x00E8ve\\AppData\\Local\\Vorlen",
  });
  for (const std::wstring& folder : folders) {
    SCOPED_TRACE(win::to_utf8(folder));
    RegistrySandbox sandbox;
    ASSERT_TRUE(register_uninstall_entry(folder, L"0.1.0", 0));
    std::wstring uninstaller = L"\"" + folder + L"\\uninstall.exe\"";
    EXPECT_EQ(raw_value(L"UninstallString")->data, sz_bytes(uninstaller + L" --uninstall"));
    EXPECT_EQ(raw_value(L"QuietUninstallString")->data,
              sz_bytes(uninstaller + L" --uninstall --silent"));
  }
}

TEST(Registration, OlderEntryGetsItsValuesReplacedAndKeepsOthers) {
  RegistrySandbox sandbox;
  const std::wstring old_version = L"0.0.9";
  // 12 bytes are the five characters of 0.0.9 and the NUL, two bytes each.
  set_raw(L"DisplayVersion", REG_SZ, old_version.c_str(), 12);
  // Planted with the wrong type, so the check below shows that the type is replaced along with the
  // data.
  set_raw(L"EstimatedSize", REG_SZ, L"big", 8);
  const std::wstring readme = L"left by an older setup";
  set_raw(L"Readme", REG_SZ, readme.c_str(),
          static_cast<DWORD>((readme.size() + 1) * sizeof(wchar_t)));
  ASSERT_TRUE(register_uninstall_entry(INSTALL_DIR, L"0.1.0", 1023));
  EXPECT_EQ(read_installed_version(), L"0.1.0");
  std::optional<RawValue> size = raw_value(L"EstimatedSize");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->type, static_cast<DWORD>(REG_DWORD));
  // 1023 bytes are less than one whole KiB and count as 0.
  EXPECT_EQ(size->data, dword_bytes(0));
  // Registration writes no value of this name, so it has to survive with its bytes unchanged.
  std::optional<RawValue> kept = raw_value(L"Readme");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, sz_bytes(readme));
}

TEST(Registration, InstallDateIsTodayAsEightDigits) {
  struct Case {
    unsigned year, month, day;
    const wchar_t* text;
  };
  const auto cases = std::to_array<Case>({
      {2027, 1, 2, L"20270102"},
      {1999, 12, 31, L"19991231"},
      {999, 7, 4, L"09990704"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.text));
    // The year 999 shows that the year is padded too, to 0999.
    EXPECT_EQ(install_date_text(c.year, c.month, c.day), c.text);
  }
}

// The date of the first install stays through reinstalls and updates; one that is not eight
// digits is no date and is written again.
TEST(Registration, InstallDateOfTheFirstInstallIsKept) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring stored;  // written with its terminating NUL; empty type 0: none
    std::wstring expected;
  };
  const auto cases = std::to_array<Case>({
      {"first install", 0, L"", today()},
      {"an earlier install", REG_SZ, L"20240131", L"20240131"},
      {"with dashes", REG_SZ, L"2024-01-31", today()},
      {"seven digits", REG_SZ, L"2024013", today()},
      {"empty", REG_SZ, L"", today()},
      {"not a string", REG_EXPAND_SZ, L"20240131", today()},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrySandbox sandbox;
    // Type 0 marks a case with nothing stored; the key then does not exist before the first
    // registration.
    if (c.type != 0) {
      set_raw(L"InstallDate", c.type, c.stored.c_str(),
              static_cast<DWORD>((c.stored.size() + 1) * sizeof(wchar_t)));
    }
    ASSERT_TRUE(register_uninstall_entry(INSTALL_DIR, L"0.1.0", 0));
    std::optional<RawValue> date = raw_value(L"InstallDate");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(date->data, sz_bytes(c.expected));
    // The second registration finds the date that the first one left. Where a malformed date such
    // as 2024-01-31 was replaced by today's, that new date is now the one to keep.
    ASSERT_TRUE(register_uninstall_entry(INSTALL_DIR, L"0.2.0", 0));  // an update
    EXPECT_EQ(raw_value(L"InstallDate")->data, sz_bytes(c.expected));
  }
  EXPECT_EQ(kept_install_date(std::nullopt, L"20270102"), L"20270102");
  EXPECT_EQ(kept_install_date(L"20200229", L"20270102"), L"20200229");
  // Eight characters are not enough: the x makes the stored text no date, so the new one is used.
  EXPECT_EQ(kept_install_date(L"2020022x", L"20270102"), L"20270102");
}

TEST(Registration, EstimatedSizeInWholeKibCappedAt32Bits) {
  struct Case {
    uint64_t bytes;
    uint32_t kib;
  };
  // Sizes are divided by 1024 and rounded down, then capped. One byte short of 2^32 KiB still
  // rounds down to 4294967295 by itself, while 1ull << 42 bytes is exactly 2^32 KiB, the first
  // size that needs the cap. Without it the low 32 bits would read 0.
  const auto cases = std::to_array<Case>({
      {0, 0},
      {1023, 0},
      {1024, 1},
      {2048, 2},
      {13487616, 13171},
      {4294967295ull * 1024, 4294967295u},
      {4294967296ull * 1024 - 1, 4294967295u},
      {1ull << 42, 4294967295u},
      {~0ull, 4294967295u},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(estimated_size_kib(c.bytes), c.kib);
  }
  // The same cap seen through the registry, where all four bytes are 0xFF.
  RegistrySandbox sandbox;
  ASSERT_TRUE(register_uninstall_entry(INSTALL_DIR, L"0.1.0", 1ull << 42));
  EXPECT_EQ(raw_value(L"EstimatedSize")->data, dword_bytes(0xFFFFFFFF));
}

TEST(Registration, PathsAreWrittenInTheirDisplayForm) {
  RegistrySandbox sandbox;
  std::wstring folder = L"C:\\Users\\\xD800x\\Vorlen";  // an unpaired surrogate
  ASSERT_TRUE(register_uninstall_entry(folder, L"0.1.0", 0));
  // The lone surrogate is stored as U+FFFD, one character for one, and the rest of the path is
  // unchanged.
  EXPECT_EQ(raw_value(L"InstallLocation")->data, sz_bytes(L"C:\\Users\\\xFFFDx\\Vorlen"));
}

// create_key false leaves the whole key out; create_key true with type 0 makes the key but leaves
// DisplayVersion out.
struct VersionCase {
  const char* what;
  bool create_key;
  DWORD type;
  std::wstring data;  // written with its exact length in bytes (NULs included as given)
  std::optional<std::wstring> expected;
};

TEST(Registration, ReadsTheInstalledVersion) {
  // Only string types give a version. NULs at the end are dropped, however many there are, and a
  // missing one does no harm. A NUL between the strings of a REG_MULTI_SZ becomes a line feed, so
  // 1.0 and beta read as two lines. A value that holds just a NUL is an empty version, which
  // differs from nullopt for no version.
  const auto cases = std::to_array<VersionCase>({
      {"no key", false, 0, L"", std::nullopt},
      {"no value", true, 0, L"", std::nullopt},
      {"REG_DWORD", true, REG_DWORD, std::wstring(L"\x0001\x0000", 2), std::nullopt},
      {"REG_BINARY", true, REG_BINARY, L"1.0", std::nullopt},
      {"REG_SZ", true, REG_SZ, std::wstring(L"1.2.3\0", 6), L"1.2.3"},
      {"REG_SZ without NUL", true, REG_SZ, L"1.2.3", L"1.2.3"},
      {"trailing NULs", true, REG_SZ, std::wstring(L"1.2.3\0\0\0", 8), L"1.2.3"},
      {"REG_EXPAND_SZ", true, REG_EXPAND_SZ, std::wstring(L"2.0\0", 4), L"2.0"},
      {"REG_MULTI_SZ", true, REG_MULTI_SZ, std::wstring(L"1.0\0beta\0\0", 10), L"1.0\nbeta"},
      {"unpaired surrogate", true, REG_SZ, std::wstring(L"1.0\xDC00\0", 5), L"1.0\xFFFD"},
      {"long", true, REG_SZ, std::wstring(300, L'9'), std::wstring(300, L'9')},
      {"empty", true, REG_SZ, std::wstring(L"\0", 1), L""},
  });
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegistrySandbox sandbox;
    if (c.create_key) {
      // Another value brings the key into being, so that "no value" tests a key without
      // DisplayVersion and not an absent key.
      set_raw(L"Other", REG_SZ, L"x", 4);
      if (c.type != 0) {
        // The size comes from the string's length, not from its first NUL, so embedded NULs are
        // stored and absent ones stay absent.
        set_raw(L"DisplayVersion", c.type, c.data.data(),
                static_cast<DWORD>(c.data.size() * sizeof(wchar_t)));
      }
    }
    EXPECT_EQ(read_installed_version(), c.expected);
  }
}

}  // namespace
}  // namespace setup
