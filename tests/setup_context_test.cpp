// setup_context over a private profile: registry entry forms, clips, running Vorlen, desktop
// shortcut, missing sources.
#include "commands/setup_context.h"

#include <windows.h>

#include <array>
#include <regex>

#include "commands/arguments.h"
#include "commands/command_table.h"
#include "commands/json_forms.h"
#include "core/language.h"
#include "core/paths.h"
#include "install/layout.h"
#include "support/recording_shell.h"
#include "support/test_support.h"
#include "win/log_file.h"
#include "win/text.h"
#include "win/ui_languages.h"

namespace setup {
namespace {

using testing::RecordingShell;
using testing::RegistrySandbox;
using testing::TempDir;

// Known folders and LOCALAPPDATA inside a temporary folder, HKCU in a sandbox.
class SetupContextTest : public ::testing::Test {
 protected:
  // Env and Local are separate folders, so an install path built from the known folder instead of
  // the LOCALAPPDATA variable would not match install_dir().
  SetupContextTest() {
    for (const wchar_t* name : {L"Roaming", L"Local", L"Videos", L"Profile", L"Desktop", L"Env"}) {
      testing::make_dirs(root_ / name);
    }
    use_sources();
  }
  // The installed lambdas hold this fixture's address, so they are withdrawn here. A destructor's
  // body runs before the members are destroyed, so root_ and the flags still exist at that moment.
  ~SetupContextTest() override { set_layout_sources_for_testing(std::nullopt); }

  // Replaces both lookups the layout code makes, known folders and environment variables. The
  // lambdas read has_desktop_ and has_local_app_data_ when they are called, so a test can flip a
  // flag after construction without installing the sources again.
  void use_sources() {
    LayoutSources sources;
    sources.known_folder = [this](KnownFolder folder) -> std::optional<std::wstring> {
      switch (folder) {
        case KnownFolder::RoamingAppData: return root_ / L"Roaming";
        case KnownFolder::LocalAppData: return root_ / L"Local";
        case KnownFolder::Videos: return root_ / L"Videos";
        case KnownFolder::Profile: return root_ / L"Profile";
        case KnownFolder::Desktop:
          if (!has_desktop_) return std::nullopt;
          return root_ / L"Desktop";
      }
      // A known folder outside the switch counts as missing, so no lookup falls through to the
      // real profile.
      return std::nullopt;
    };
    sources.environment_variable = [this](std::wstring_view name) -> std::optional<std::wstring> {
      // Only LOCALAPPDATA is ever answered; any other variable reads as unset, whatever the
      // machine running the tests has.
      if (name == L"LOCALAPPDATA" && has_local_app_data_) return root_ / L"Env";
      return std::nullopt;
    };
    set_layout_sources_for_testing(sources);
  }

  std::wstring install_dir() const { return join_path(root_ / L"Env", L"Vorlen"); }

  // Stores exactly size bytes under the given type, with no terminator added, so callers decide
  // how well formed the value is. A null data creates the key but no value. An existing key is
  // opened again, so a second call overwrites the earlier value. The function returns void because
  // ASSERT_EQ needs that; a failure here ends this helper, not the test that called it.
  void write_display_version(DWORD type, const void* data, DWORD size) {
    win::unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str(), 0,
                                nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    if (data != nullptr) {
      ASSERT_EQ(::RegSetValueExW(key.get(), L"DisplayVersion", 0, type,
                                 static_cast<const BYTE*>(data), size),
                ERROR_SUCCESS);
    }
  }

  // Takes one survey with a fresh state and shell, so no run state carries over between calls.
  // Each call also checks that the survey sent nothing to the shell and queued no removals, which
  // gives every test using this helper that check as well.
  Result<SetupContext> context(SetupMode mode,
                               RunningVorlenProbe probe = RunningVorlenProbe::taken) {
    // The launch flags are set to agree with the mode; install sets neither of them.
    SetupState state(mode, LaunchFlags{.uninstall = mode == SetupMode::uninstall,
                                       .update = mode == SetupMode::update});
    RecordingShell shell(&state);
    Result<SetupContext> result = setup_context(shell, state, probe);
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(state.pending_removals().empty());
    return result;
  }

  TempDir root_;
  RegistrySandbox registry_;
  // When false, the Desktop lookup yields nothing, although the folder itself stays on disk.
  bool has_desktop_ = true;
  bool has_local_app_data_ = true;
};

TEST_F(SetupContextTest, NothingInstalled) {
  Result<SetupContext> c = context(SetupMode::install);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->mode, SetupMode::install);
  EXPECT_EQ(c->version, "0.1.0");
  EXPECT_EQ(c->installed_version, std::nullopt);
  EXPECT_FALSE(installed_is_newer(*c));
  EXPECT_EQ(c->install_dir, install_dir());
  EXPECT_TRUE(c->is_payload_available);
  EXPECT_FALSE(c->is_vorlen_running);
  EXPECT_FALSE(c->has_desktop_shortcut);
  EXPECT_FALSE(c->clips.has_value());
  // The expected language is worked out from the machine's own preferences, so the test holds on a
  // Windows of any language.
  EXPECT_EQ(c->language, choose_language(win::preferred_ui_languages()));
  // A survey writes nothing.
  EXPECT_FALSE(testing::path_exists(install_dir()));
}

// Covers how the raw registry value becomes text: trailing NULs are dropped, a missing terminator
// is tolerated, %X% is not expanded, the strings of a REG_MULTI_SZ are joined by a line feed, and
// spaces stay. Types that hold no text give no version.
TEST_F(SetupContextTest, InstalledVersionForms) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring data;  // as stored, NULs included
    std::optional<std::wstring> expected;
  };
  // The explicit lengths keep the embedded NULs, which a plain literal would lose at the first
  // one. For example, "1.0", NUL, "beta" and two NULs make 3 + 1 + 4 + 2 = 10 units.
  const auto cases = std::to_array<Case>({
      {"REG_SZ", REG_SZ, std::wstring(L"1.4.2\0", 6), L"1.4.2"},
      {"REG_SZ with trailing NULs", REG_SZ, std::wstring(L"1.4.2\0\0\0\0", 9), L"1.4.2"},
      {"REG_SZ without a terminator", REG_SZ, L"1.4.2", L"1.4.2"},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, std::wstring(L"%X%\0", 4), L"%X%"},
      {"REG_MULTI_SZ", REG_MULTI_SZ, std::wstring(L"1.0\0beta\0\0", 10), L"1.0\nbeta"},
      {"REG_SZ, spaces kept", REG_SZ, std::wstring(L" 2.0 \0", 6), L" 2.0 "},
      {"REG_BINARY", REG_BINARY, L"1.0", std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two bytes for each UTF-16 unit and nothing added: the case without a terminator stores 5
    // units as 10 bytes, the plain REG_SZ case 6 units as 12.
    write_display_version(c.type, c.data.data(), static_cast<DWORD>(c.data.size() * 2));
    Result<SetupContext> result = context(SetupMode::install);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->installed_version, c.expected);
  }
  // A numeric value is not turned into text; the version is reported as absent, as for REG_BINARY.
  DWORD number = 0x00010002;
  write_display_version(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(context(SetupMode::install)->installed_version, std::nullopt);
}

// The entry's version against this setup's own "0.1.0": only a newer one, in any of the forms
// Windows programs write, is a downgrade.
TEST_F(SetupContextTest, InstalledIsNewerOnlyForANewerVersionInAnyWindowsForm) {
  struct Case {
    std::string_view installed;
    bool newer;
  };
  const auto cases = std::to_array<Case>({
      {"9.9.9", true},
      {"0.1.1-beta.1", true},
      {"0.1.0", false},
      {"0.1.0+build.7", false},
      {"0.0.9", false},
      {"0.1.0-rc.1", false},
      {"10.0", true},
      {" 9.9.9", true},
      {"v2.0.0", true},
      {"2.0.0.0", true},
      {"0.1.0.0", false},
      {"v0.0.9", false},
      {"nine", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed));
    // Widening char by char is enough because the table holds ASCII only.
    std::wstring data(c.installed.begin(), c.installed.end());
    // The + 1 stores the terminator that c_str() guarantees: "9.9.9" is written as 6 units, 12
    // bytes.
    write_display_version(REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * 2));
    Result<SetupContext> result = context(SetupMode::install);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(installed_is_newer(*result), c.newer);
    // The JSON field has to carry the same answer as installed_is_newer().
    std::string field = c.newer ? "\"installedIsNewer\":true" : "\"installedIsNewer\":false";
    EXPECT_NE(setup_context_json(*result).find(field), std::string::npos);
  }
}

// The one downgrade rule of both faces: the install command itself refuses to go over a newer
// Vorlen unless the user agreed (the page's question, --allow-downgrade), before any run starts.
TEST_F(SetupContextTest, TheInstallCommandRefusesANewerVorlenWithoutLeave) {
  struct Case {
    const char* what;
    std::string_view installed;  // empty: no entry
    bool allowed;
    bool refused;
  };
  const auto cases = std::to_array<Case>({
      {"a newer Vorlen", "9.9.9", false, true},
      {"a newer Vorlen, the user agreed", "9.9.9", true, false},
      {"an older Vorlen", "0.0.9", false, false},
      {"the same version", "0.1.0", false, false},
      {"an entry that is no version", "tomorrow", false, false},
      {"nothing installed", "", false, false},
  });
  // The command is taken from the real table, so the test goes through the same prepare function
  // that the table offers under this name.
  const CommandSpec* install = nullptr;
  for (const CommandSpec& command : setup_commands()) {
    if (command.name == "install") install = &command;
  }
  ASSERT_NE(install, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY_PATH).c_str());
    // The key was just deleted, so an empty version leaves no entry at all rather than the one
    // from the case before.
    if (!c.installed.empty()) {
      std::wstring data(c.installed.begin(), c.installed.end());
      write_display_version(REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * 2));
    }
    SetupState state(SetupMode::update, LaunchFlags{.update = true});
    RecordingShell shell(&state);
    // The rule is asked twice, directly here and through the command's prepare below, and both
    // must give the same verdict and the same text.
    std::optional<SetupError> refusal = refused_downgrade(shell, c.allowed);
    // Without leave, the allowDowngrade key is left out instead of being sent as false, so the
    // refusal also shows that a missing key means no.
    const std::string body = std::string(R"({"options":{"desktopShortcut":false)") +
                             (c.allowed ? R"(,"allowDowngrade":true}})" : "}}");
    Decoded<JsonValue> arguments = parse_arguments("install", body);
    ASSERT_TRUE(arguments.has_value());
    // Only prepares the job and never runs it. That is why even the permitted cases must end with
    // no shell events and no install folder.
    Result<PipelineJob> job = install->prepare(shell, *arguments);
    EXPECT_EQ(job.has_value(), !c.refused);
    // An ASSERT, because the block below dereferences refusal.
    ASSERT_EQ(refusal.has_value(), c.refused);
    if (c.refused) {
      const std::string text = "A newer Vorlen (" + std::string(c.installed) +
                               ") is already installed. Nothing was "
                               "changed.";
      EXPECT_EQ(refusal->text(), text);
      ASSERT_FALSE(job.has_value());
      EXPECT_EQ(job.error().text(), text);
      ASSERT_NE(job.error().details(), nullptr);
      EXPECT_EQ(job.error().details()->text_key, "newerInstalled");
    }
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(testing::path_exists(install_dir()));
  }
}

// The uninstall key exists here but has no DisplayVersion, which must read the same as no version
// and not fail the survey.
TEST_F(SetupContextTest, EntryWithoutTheValue) {
  write_display_version(REG_SZ, nullptr, 0);
  Result<SetupContext> c = context(SetupMode::update);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->installed_version, std::nullopt);
  EXPECT_EQ(c->mode, SetupMode::update);
  // The commas on both sides pin a bare null, as opposed to an empty string or a missing field.
  EXPECT_NE(setup_context_json(*c).find(",\"installedVersion\":null,"), std::string::npos);
}

// Clips are counted in uninstall mode only. A clip is a file whose name starts with vorlen_ and
// ends in .mp4, in either letter case; the temporary file, the foreign video and the folder with a
// fitting name are left out.
TEST_F(SetupContextTest, ClipsOnlyInUninstallMode) {
  const std::wstring clips = root_ / L"Videos\\Vorlen";
  testing::make_dirs(clips);
  // The sizes 10, 20, 40 and 80 give a different sum for every selection, so a total of 30 can
  // only mean the first two files.
  testing::write_file(join_path(clips, L"vorlen_2024-01-01.mp4"), std::string(10, 'a'));
  testing::write_file(join_path(clips, L"VORLEN_second.MP4"), std::string(20, 'b'));
  testing::write_file(join_path(clips, L".vorlen-tmp-3.mp4"), std::string(40, 'c'));
  testing::write_file(join_path(clips, L"holiday.mp4"), std::string(80, 'd'));
  testing::make_dirs(join_path(clips, L"vorlen_folder.mp4"));

  EXPECT_FALSE(context(SetupMode::install)->clips.has_value());
  EXPECT_FALSE(context(SetupMode::update)->clips.has_value());
  Result<SetupContext> c = context(SetupMode::uninstall);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->clips.has_value());
  EXPECT_EQ(c->clips->folder, clips);
  EXPECT_EQ(c->clips->count, 2u);
  EXPECT_EQ(c->clips->bytes, 30u);
}

// The outputDir in settings.json takes the place of the default Videos folder. The folder it names
// is never created here, and the survey still reports its path, with zero clips and zero bytes,
// instead of failing.
TEST_F(SetupContextTest, ClipsFolderFromSettingsAndMissingFolder) {
  const std::wstring elsewhere = root_ / L"Elsewhere";
  const std::wstring settings = join_path(root_ / L"Roaming", L"com.tessane.vorlen");
  testing::make_dirs(settings);
  // Backslashes must be doubled for the path to be valid inside a JSON string.
  std::string folder_json;
  for (wchar_t ch : elsewhere) {
    if (ch == L'\\')
      folder_json += "\\\\";
    else
      folder_json += static_cast<char>(ch);
  }
  testing::write_file(join_path(settings, L"settings.json"),
                      "{\"outputDir\":\"" + folder_json + "\"}");
  Result<SetupContext> c = context(SetupMode::uninstall);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->clips.has_value());
  EXPECT_EQ(c->clips->folder, elsewhere);
  EXPECT_EQ(c->clips->count, 0u);
  EXPECT_EQ(c->clips->bytes, 0u);
  EXPECT_NE(setup_context_json(*c).find("\"clips\":{\"folder\":"), std::string::npos);
}

// The answer depends on a file of that name being present, not on its content: plain text passes
// for a shortcut.
TEST_F(SetupContextTest, DesktopShortcut) {
  EXPECT_FALSE(context(SetupMode::install)->has_desktop_shortcut);
  testing::write_file(root_ / L"Desktop\\Vorlen.lnk", "not even a link");
  EXPECT_TRUE(context(SetupMode::install)->has_desktop_shortcut);
  // The file is still on disk, so the answer turns false purely because the Desktop folder cannot
  // be found; that is not an error for the survey.
  has_desktop_ = false;
  Result<SetupContext> c = context(SetupMode::install);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->has_desktop_shortcut);
}

// The Local known folder is still available here, yet it is not used as a substitute: without the
// variable the whole survey fails, even in uninstall mode.
TEST_F(SetupContextTest, LocalAppDataUnsetFailsTheSurvey) {
  has_local_app_data_ = false;
  Result<SetupContext> c = context(SetupMode::uninstall);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().text(), "LOCALAPPDATA is not set.");
}

// A process counts only when its program file is the one in the install folder. The same
// vorlen.exe name in another folder is ignored, so both copies run side by side to tell the two
// apart.
TEST_F(SetupContextTest, VorlenRunningHereOrElsewhere) {
  const std::wstring elsewhere = root_ / L"Other\\vorlen.exe";
  testing::make_dirs(root_ / L"Other");
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), elsewhere.c_str(), FALSE));
  win::unique_handle other = testing::start_process(elsewhere, L"20000");
  ASSERT_TRUE(other.valid());
  EXPECT_FALSE(context(SetupMode::install)->is_vorlen_running);

  testing::make_dirs(install_dir());
  const std::wstring installed = join_path(install_dir(), L"vorlen.exe");
  ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), installed.c_str(), FALSE));
  win::unique_handle running = testing::start_process(installed, L"20000");
  ASSERT_TRUE(running.valid());
  EXPECT_TRUE(context(SetupMode::install)->is_vorlen_running);
  // A run without a page does not look: its closing step takes its own process list.
  EXPECT_FALSE(context(SetupMode::install, RunningVorlenProbe::skipped)->is_vorlen_running);
  ::TerminateProcess(running.get(), 0);
  ::TerminateProcess(other.get(), 0);
  ::WaitForSingleObject(running.get(), 5000);
  ::WaitForSingleObject(other.get(), 5000);
  // vorlen.exe is still in the install folder, so this shows that the answer follows the process
  // and not the file. The waits above matter because TerminateProcess returns before the process
  // has ended.
  EXPECT_FALSE(context(SetupMode::install)->is_vorlen_running);
}

// Skipping the running-Vorlen probe leaves every other answer as it is, in every mode.
TEST_F(SetupContextTest, SkippingTheRunningProbeKeepsTheOtherAnswers) {
  // The length 6 takes in the NUL, so the byte count on the next line needs no + 1.
  std::wstring version(L"2.7.1\0", 6);
  write_display_version(REG_SZ, version.data(), static_cast<DWORD>(version.size() * 2));
  testing::write_file(root_ / L"Desktop\\Vorlen.lnk", "not even a link");
  testing::make_dirs(root_ / L"Videos\\Vorlen");
  testing::write_file(root_ / L"Videos\\Vorlen\\vorlen_a.mp4", "1234");
  for (SetupMode mode : {SetupMode::install, SetupMode::update, SetupMode::uninstall}) {
    SCOPED_TRACE(std::string(mode_name(mode)));
    Result<SetupContext> taken = context(mode);
    Result<SetupContext> skipped = context(mode, RunningVorlenProbe::skipped);
    ASSERT_TRUE(taken.has_value() && skipped.has_value());
    EXPECT_EQ(skipped->installed_version, L"2.7.1");
    EXPECT_TRUE(skipped->has_desktop_shortcut);
    // Comparing the whole JSON covers every field written there. It can match because no Vorlen
    // runs in this test, and a skipped probe also reports false.
    EXPECT_EQ(setup_context_json(*skipped), setup_context_json(*taken));
  }
}

// Reading the context is a pure look: no file, folder, key or value is made, changed or
// removed, whatever the mode, and asking twice gives the same answer.
// For a failure's details: Windows' own version numbers, and the run's log once there is one.
TEST_F(SetupContextTest, WindowsVersionAndTheRunsLogForSupport) {
  // This survey has to come before open_run_log, since it checks that log_path is empty while no
  // log is open.
  Result<SetupContext> before = context(SetupMode::install);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(std::regex_match(before->windows_version, std::regex(R"(\d+\.\d+)")))
      << before->windows_version;
  // The build must not start with a zero, and the part after the dot is optional, so both "19045"
  // and "19045.1" would match.
  EXPECT_TRUE(std::regex_match(before->windows_build, std::regex(R"([1-9]\d*(\.\d+)?)")))
      << before->windows_build;
  EXPECT_EQ(before->log_path, std::nullopt);

  const std::wstring log = root_ / L"setup log.txt";
  ASSERT_EQ(win::open_run_log(log), static_cast<DWORD>(ERROR_SUCCESS));
  Result<SetupContext> after = context(SetupMode::install);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->log_path, log);
  // Builds the path as the JSON writes it, with each backslash doubled, so that the search below
  // can find it.
  std::string escaped;
  for (char c : win::to_utf8(log)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(setup_context_json(*after).find("\"logPath\":\"" + escaped + "\""), std::string::npos)
      << setup_context_json(*after);
}

// Everything the survey could read is put in place before the snapshots, so any later difference
// comes from the six surveys in the loop.
TEST_F(SetupContextTest, ReadingTheContextChangesNothingOnTheMachine) {
  std::wstring version(L"3.1.4\0", 6);
  write_display_version(REG_SZ, version.data(), static_cast<DWORD>(version.size() * 2));
  testing::make_dirs(root_ / L"Videos\\Vorlen");
  testing::write_file(root_ / L"Videos\\Vorlen\\vorlen_a.mp4", "1234");
  const std::string files_before = testing::tree_snapshot(root_.path());
  const std::string registry_before = testing::registry_snapshot();
  // Makes sure the snapshots really hold the clip, with its 4 bytes, and the registry value. Two
  // empty snapshots would compare equal and prove nothing.
  ASSERT_NE(files_before.find("vorlen_a.mp4 4 @"), std::string::npos) << files_before;
  ASSERT_NE(registry_before.find("DisplayVersion"), std::string::npos) << registry_before;

  for (SetupMode mode : {SetupMode::install, SetupMode::update, SetupMode::uninstall}) {
    SCOPED_TRACE(std::string(mode_name(mode)));
    Result<SetupContext> first = context(mode);
    Result<SetupContext> second = context(mode);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(setup_context_json(*first), setup_context_json(*second));
  }
  EXPECT_EQ(testing::tree_snapshot(root_.path()), files_before);
  EXPECT_EQ(testing::registry_snapshot(), registry_before);
}

}  // namespace
}  // namespace setup
