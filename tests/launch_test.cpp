// Launch flags and mode from the command line and the program's own name.
#include "launch/launch.h"

#include <windows.h>

#include <shellapi.h>

#include <array>

#include "core/shell_handle.h"
#include "launch/all_users.h"
#include "launch/silent_run.h"
#include "launch/usage.h"
#include "support/test_support.h"
#include "win/log_file.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// args is the whole argument list, program path first, and may be empty. mode is what setup_mode
// makes of the three flags before it.
struct FlagsCase {
  std::vector<std::wstring> args;
  bool uninstall;
  bool update;
  bool relocated;
  SetupMode mode;
};

TEST(LaunchFlags, FromProgramNameAndArguments) {
  // The program's own name asks for an uninstall when the part after the last slash of either
  // kind, less its last extension, is uninstall in any letter case. So uninstall.bin matches, but
  // uninstall.old.exe leaves uninstall.old and does not. A switch has to match whole, apart from
  // letter case: =1 after --uninstall or an unpaired surrogate after --update makes it another
  // word.
  const auto cases = std::to_array<FlagsCase>({
      {{}, false, false, false, SetupMode::install},
      {{L"C:\\Downloads\\vorlen-setup.exe"}, false, false, false, SetupMode::install},
      {{L"C:\\Some\\Folder\\Uninstall.exe"}, true, false, false, SetupMode::uninstall},
      {{L"UNINSTALL"}, true, false, false, SetupMode::uninstall},
      {{L"uninstall.bin"}, true, false, false, SetupMode::uninstall},
      {{L"C:/Some/Folder/uninstall.exe"}, true, false, false, SetupMode::uninstall},
      {{L"C:\\Temp\\vorlen-uninstall-4711.exe"}, false, false, false, SetupMode::install},
      {{L"uninstall.old.exe"}, false, false, false, SetupMode::install},
      {{L"uninstaller.exe"}, false, false, false, SetupMode::install},
      {{L".uninstall"}, false, false, false, SetupMode::install},
      {{L"C:\\x\\.hidden"}, false, false, false, SetupMode::install},
      {{L"setup.exe", L"--update"}, false, true, false, SetupMode::update},
      {{L"setup.exe", L"--UPDATE", L"--Uninstall"}, true, true, false, SetupMode::uninstall},
      {{L"setup.exe", L"--relocated"}, false, false, true, SetupMode::install},
      {{L"setup.exe", L"--uninstall", L"--relocated"}, true, false, true, SetupMode::uninstall},
      {{L"setup.exe", L"--uninstall=1"}, false, false, false, SetupMode::install},
      {{L"setup.exe", L"-uninstall"}, false, false, false, SetupMode::install},
      {{L"setup.exe", L"/uninstall"}, false, false, false, SetupMode::install},
      {{L"setup.exe", L"uninstall"}, false, false, false, SetupMode::install},
      {{L"setup.exe", L"--update", L"--update", L"extra"}, false, true, false, SetupMode::update},
      {{L"setup.exe", L"--upd\u00C4te"}, false, false, false, SetupMode::install},
      {{L"setup.exe", std::wstring(L"--update") + wchar_t(0xD800)},
       false,
       false,
       false,
       SetupMode::install},
      // The program path is never an argument.
      {{L"--update"}, false, false, false, SetupMode::install},
  });
  for (const FlagsCase& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    LaunchFlags flags = parse_launch_flags(c.args);
    EXPECT_EQ(flags.uninstall, c.uninstall);
    EXPECT_EQ(flags.update, c.update);
    EXPECT_EQ(flags.relocated, c.relocated);
    // The mode is taken from the parsed flags, so this also checks the order of choice: uninstall
    // before update, and install when neither is set.
    EXPECT_EQ(setup_mode(flags), c.mode);
  }
}

TEST(LaunchFlags, ModeNamesAreThePageForms) {
  EXPECT_EQ(mode_name(SetupMode::install), "install");
  EXPECT_EQ(mode_name(SetupMode::update), "update");
  EXPECT_EQ(mode_name(SetupMode::uninstall), "uninstall");
}

TEST(Relocation, NamesAndCommandLine) {
  // The copy's name does not count as an uninstaller's, as the vorlen-uninstall-4711.exe row above
  // shows, so the command line has to say --uninstall itself. Without it the copy would start in
  // install mode.
  EXPECT_EQ(relocated_copy_name(4711), L"vorlen-uninstall-4711.exe");
  EXPECT_EQ(relocated_command_line(L"C:\\T\\vorlen-uninstall-1.exe"),
            L"\"C:\\T\\vorlen-uninstall-1.exe\" --uninstall --relocated");
}

TEST(SilentOptions, FromTheArguments) {
  // silent tells whether parse_silent_options gives options at all; the fields after it matter
  // only then. desktop_shortcut has three states: asked for, refused, or std::nullopt when no
  // usable choice was made.
  struct Case {
    std::vector<std::wstring> args;
    bool silent;
    std::optional<bool> desktop_shortcut;
    bool conflicting;
    bool remove_clips;
    bool remove_settings;
  };
  // The order of the switches and a repeated one change nothing. With both opposite desktop
  // switches the last one does not win: the choice stays std::nullopt and conflicting is set, so
  // the caller can tell a contradiction from no choice. The slash spellings have to match whole,
  // so /sil and /silent=1 start no silent run.
  const auto cases = std::to_array<Case>({
      {{}, false, std::nullopt, false, false, false},
      {{L"setup.exe"}, false, std::nullopt, false, false, false},
      {{L"setup.exe", L"--silent"}, true, std::nullopt, false, false, false},
      {{L"setup.exe", L"--SILENT", L"--update"}, true, std::nullopt, false, false, false},
      {{L"setup.exe", L"--silent", L"--desktop-shortcut"}, true, true, false, false, false},
      {{L"setup.exe", L"--No-Desktop-Shortcut", L"--silent"}, true, false, false, false, false},
      {{L"setup.exe", L"--silent", L"--desktop-shortcut", L"--no-desktop-shortcut"},
       true,
       std::nullopt,
       true,
       false,
       false},
      {{L"uninstall.exe", L"--silent", L"--remove-clips"}, true, std::nullopt, false, true, false},
      {{L"uninstall.exe", L"--remove-settings", L"--silent", L"--remove-clips", L"--remove-clips"},
       true,
       std::nullopt,
       false,
       true,
       true},
      // Without --silent the page decides, and these switches mean nothing.
      {{L"setup.exe", L"--desktop-shortcut", L"--remove-clips"},
       false,
       std::nullopt,
       false,
       false,
       false},
      {{L"setup.exe", L"--silent=1", L"-silent", L"/silent=1", L"silent", L"/q", L"/sil"},
       false,
       std::nullopt,
       false,
       false,
       false},
      {{L"setup.exe", L"--silent", L"--desktop-shortcut=no", L"--remove-clip"},
       true,
       std::nullopt,
       false,
       false,
       false},
      // The spellings of other installers and deployment tools, in any letter case.
      {{L"setup.exe", L"/S"}, true, std::nullopt, false, false, false},
      {{L"setup.exe", L"/s"}, true, std::nullopt, false, false, false},
      {{L"setup.exe", L"/Silent", L"--no-desktop-shortcut"}, true, false, false, false, false},
      {{L"setup.exe", L"/VERYSILENT"}, true, std::nullopt, false, false, false},
      {{L"uninstall.exe", L"/quiet", L"--remove-clips"}, true, std::nullopt, false, true, false},
      // The program path is never an argument.
      {{L"--silent"}, false, std::nullopt, false, false, false},
  });
  for (const Case& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    std::optional<SilentOptions> options = parse_silent_options(c.args);
    ASSERT_EQ(options.has_value(), c.silent);
    if (!options) continue;
    EXPECT_EQ(options->desktop_shortcut, c.desktop_shortcut);
    EXPECT_EQ(options->conflicting_desktop_switches, c.conflicting);
    EXPECT_EQ(options->remove_clips, c.remove_clips);
    EXPECT_EQ(options->remove_settings, c.remove_settings);
  }
}

TEST(SilentOptions, NoForceCloseKeepsARunningVorlenFromBeingForced) {
  struct Case {
    std::vector<std::wstring> args;
    bool force_close;
  };
  // Forcing is the default, and the exact --no-force-close turns it off. In the last row that
  // switch carries =1 and is another word, and --force-close leaves the default as it is.
  const auto cases = std::to_array<Case>({
      {{L"setup.exe", L"--silent"}, true},
      {{L"setup.exe", L"--silent", L"--no-force-close"}, false},
      {{L"setup.exe", L"--NO-Force-Close", L"--update", L"--silent"}, false},
      {{L"uninstall.exe", L"--uninstall", L"--silent", L"--no-force-close"}, false},
      {{L"setup.exe", L"--silent", L"--no-force-close=1", L"--force-close"}, true},
  });
  for (const Case& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    std::optional<SilentOptions> options = parse_silent_options(c.args);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->force_close, c.force_close);
  }
  std::vector<std::wstring> with_page = {L"setup.exe", L"--no-force-close"};
  EXPECT_FALSE(parse_silent_options(with_page));
}

// A passive run is a silent one with a progress window; the page is not shown.
TEST(SilentOptions, PassiveIsASilentRunWithAWindow) {
  // silent expects options to be returned, passive expects the window flag in them. With --silent
  // and /passive together the passive form wins.
  struct Case {
    std::vector<std::wstring> args;
    bool silent;
    bool passive;
  };
  const auto cases = std::to_array<Case>({
      {{L"setup.exe", L"--passive"}, true, true},
      {{L"setup.exe", L"/PASSIVE", L"--no-desktop-shortcut"}, true, true},
      {{L"setup.exe", L"--silent", L"/passive"}, true, true},
      {{L"setup.exe", L"--silent"}, true, false},
      {{L"setup.exe", L"-passive", L"passive", L"--passive=1", L"/pass"}, false, false},
      {{L"--passive"}, false, false},  // the program path is never an argument
  });
  for (const Case& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    std::optional<SilentOptions> options = parse_silent_options(c.args);
    ASSERT_EQ(options.has_value(), c.silent);
    if (!options) continue;
    EXPECT_EQ(options->passive, c.passive);
  }
  // "/passive" is a switch, never the file of --log.
  const std::vector<std::wstring> log_then_passive{L"setup.exe", L"--log", L"/passive"};
  // The result is an empty path, not std::nullopt: --log was given, but no file name followed it.
  EXPECT_EQ(parse_log_path(log_then_passive), std::wstring());
}

// The deployment for every user and its sign-in run never show the page.
TEST(SilentOptions, TheDeploymentAndItsSignInRunAreSilent) {
  struct Case {
    std::vector<std::wstring> args;
    bool all_users;
    bool at_sign_in;
    std::optional<bool> desktop_shortcut;
  };
  // None of these rows has --silent: --all-users and --at-sign-in bring a silent run by
  // themselves, and the desktop choice is read along with them.
  const auto cases = std::to_array<Case>({
      {{L"setup.exe", L"--all-users"}, true, false, std::nullopt},
      {{L"setup.exe", L"/ALLUSERS", L"--no-desktop-shortcut"}, true, false, false},
      {{L"setup.exe", L"--All-Users", L"--uninstall"}, true, false, std::nullopt},
      {{L"setup.exe", L"--at-sign-in", L"--desktop-shortcut"}, false, true, true},
  });
  for (const Case& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    std::optional<SilentOptions> options = parse_silent_options(c.args);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->all_users, c.all_users);
    EXPECT_EQ(options->at_sign_in, c.at_sign_in);
    EXPECT_EQ(options->desktop_shortcut, c.desktop_shortcut);
  }
  // Slash and dash spellings are not interchangeable: /ALLUSERS is known but /all-users is not.
  const std::vector<std::wstring> not_switches{L"setup.exe", L"-all-users", L"/all-users",
                                               L"--allusers=1", L"--at-sign-in=1"};
  EXPECT_FALSE(parse_silent_options(not_switches));
}

TEST(AllUsers, TheSignInCommandCarriesTheDeploymentsDesktopChoice) {
  const std::wstring copy = L"C:\\Program Files\\Vorlen Setup\\vorlen-setup.exe";
  // The path stands in quotes because it holds spaces. The desktop choice keeps its three states
  // on the way: std::nullopt adds no switch, while false and true add the one that
  // parse_silent_options turns back into the same value.
  EXPECT_EQ(sign_in_command(copy, std::nullopt),
            L"\"C:\\Program Files\\Vorlen Setup\\vorlen-setup.exe\" --at-sign-in");
  EXPECT_EQ(sign_in_command(copy, false),
            L"\"C:\\Program Files\\Vorlen Setup\\vorlen-setup.exe\" --at-sign-in "
            L"--no-desktop-shortcut");
  EXPECT_EQ(sign_in_command(copy, true),
            L"\"C:\\Program Files\\Vorlen Setup\\vorlen-setup.exe\" --at-sign-in "
            L"--desktop-shortcut");
}

// The sign-in run installs for a user without Vorlen, updates an older one, and leaves the same
// or a newer one, and a user who uninstalled it, alone.
TEST(AllUsers, TheSignInRunInstallsOnlyWhatTheUserLacks) {
  // mark says that the user uninstalled the program, and installed is the version found,
  // std::nullopt for none. A null skip expects sign_in_skip_reason to answer std::nullopt.
  struct Case {
    bool mark;
    std::optional<std::wstring> installed;
    const char* skip;  // nothing: it installs
  };
  const auto cases = std::to_array<Case>({
      {false, std::nullopt, nullptr},
      {false, L"1.4.1", nullptr},
      {false, L"", nullptr},
      {false, L"not a version", nullptr},
      {false, L"1.4.2-rc.1", nullptr},
      {false, L"1.4.2", "Vorlen 1.4.2 is installed for this user: nothing to do."},
      {false, L"1.4.2.0", "Vorlen 1.4.2.0 is installed for this user: nothing to do."},
      {false, L"v2.0", "Vorlen v2.0 is installed for this user: nothing to do."},
      {true, std::nullopt, "This user uninstalled Vorlen: the sign-in run installs it no more."},
      {true, L"1.0.0", "This user uninstalled Vorlen: the sign-in run installs it no more."},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.installed.value_or(L"(none)")) + (c.mark ? ", marked" : ""));
    std::optional<std::string> skip = sign_in_skip_reason(c.mark, c.installed, "1.4.2");
    // This also protects the comparison below: past it, a returned reason means that c.skip is not
    // a null pointer.
    ASSERT_EQ(skip.has_value(), c.skip != nullptr);
    if (!skip) continue;
    EXPECT_EQ(*skip, c.skip);
  }
}

TEST(SilentOptions, AllowDowngradeLetsAnInstallGoOverANewerVorlen) {
  struct Case {
    std::vector<std::wstring> args;
    bool allow_downgrade;
  };
  // A downgrade has to be asked for with the exact switch; --allow-downgrade=1 and --downgrade
  // leave the flag false.
  const auto cases = std::to_array<Case>({
      {{L"setup.exe", L"--silent"}, false},
      {{L"setup.exe", L"--silent", L"--allow-downgrade"}, true},
      {{L"setup.exe", L"--Allow-Downgrade", L"--update", L"/S"}, true},
      {{L"setup.exe", L"--silent", L"--allow-downgrade=1", L"--downgrade"}, false},
  });
  for (const Case& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    std::optional<SilentOptions> options = parse_silent_options(c.args);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->allow_downgrade, c.allow_downgrade);
  }
}

TEST(Usage, AskedByTheHelpSwitchesOnly) {
  struct Case {
    std::vector<std::wstring> args;
    bool asks;
  };
  // The accepted forms are exact apart from letter case, and a mix of them gives nothing: /h, -?
  // and /help do not ask for the text. --help counts beside other switches too.
  const auto cases = std::to_array<Case>({
      {{}, false},
      {{L"setup.exe"}, false},
      {{L"setup.exe", L"/?"}, true},
      {{L"setup.exe", L"-h"}, true},
      {{L"setup.exe", L"-H"}, true},
      {{L"setup.exe", L"--help"}, true},
      {{L"uninstall.exe", L"--silent", L"--HELP"}, true},
      {{L"setup.exe", L"/h", L"-?", L"--help=1", L"help", L"/help"}, false},
      {{L"/?"}, false},  // the program path is never an argument
  });
  for (const Case& c : cases) {
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(win::to_utf8(joined));
    EXPECT_EQ(asks_for_usage(c.args), c.asks);
  }
}

// Every switch that the setup reads and every exit code of a silent run is in the text, on a
// line of its own.
TEST(Usage, NamesEverySwitchAndExitCode) {
  const std::string text(usage_text());
  EXPECT_TRUE(text.starts_with("Vorlen Setup " + std::string(APP_VERSION) + "\r\n"));
  const auto switches = std::to_array<std::string>({
      "--silent",
      "/S",
      "/silent",
      "/verysilent",
      "/quiet",
      "--update",
      "--uninstall",
      "--desktop-shortcut",
      "--no-desktop-shortcut",
      "--remove-clips",
      "--remove-settings",
      "--no-force-close",
      "--allow-downgrade",
      "--log <file>",
      "/?, -h, --help",
  });
  for (const std::string& name : switches) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  const auto codes = std::to_array<int>({
      SILENT_EXIT_SUCCESS,
      SILENT_EXIT_FAILED,
      SILENT_EXIT_VORLEN_RUNNING,
      SILENT_EXIT_DISK_FULL,
      SILENT_EXIT_BAD_SWITCHES,
      SILENT_EXIT_BUSY,
      SILENT_EXIT_NEWER_INSTALLED,
  });
  for (int code : codes) {
    std::string number = std::to_string(code);
    // A code is expected at the start of a line after two spaces, filled up to six characters; a
    // code of four digits gets two spaces behind it. The line break and the fill keep a short code
    // from matching inside a longer number. 6 - number.size() is unsigned, so a code may have at
    // most six characters.
    EXPECT_NE(text.find("\n  " + number + std::string(6 - number.size(), ' ')), std::string::npos)
        << code;
  }
  EXPECT_TRUE(text.ends_with("\r\n"));
}

// A silent uninstaller's copy runs silently with the same uninstall switches; the install
// switches mean nothing to it.
TEST(Relocation, SilentSwitchesArePassedOnToTheCopy) {
  struct Case {
    std::optional<SilentOptions> silent;
    const wchar_t* command_line;
  };
  // std::nullopt stands for an uninstall with the page, so no silent switch follows. force_close
  // is true by default, and its switch is written when it is false. In the third row the desktop
  // choice is set and must not show up in the command line.
  const auto cases = std::to_array<Case>({
      {std::nullopt, L"\"C:\\T\\c.exe\" --uninstall --relocated"},
      {SilentOptions{}, L"\"C:\\T\\c.exe\" --uninstall --relocated --silent"},
      {SilentOptions{.desktop_shortcut = true, .remove_clips = true, .remove_settings = true},
       L"\"C:\\T\\c.exe\" --uninstall --relocated --silent --remove-clips --remove-settings"},
      {SilentOptions{.desktop_shortcut = std::nullopt, .remove_settings = true},
       L"\"C:\\T\\c.exe\" --uninstall --relocated --silent --remove-settings"},
      {SilentOptions{.desktop_shortcut = std::nullopt, .remove_clips = true, .force_close = false},
       L"\"C:\\T\\c.exe\" --uninstall --relocated --silent --remove-clips --no-force-close"},
      // A passive uninstaller's copy shows the run's window instead.
      {SilentOptions{.desktop_shortcut = std::nullopt, .remove_clips = true, .passive = true},
       L"\"C:\\T\\c.exe\" --uninstall --relocated --passive --remove-clips"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.command_line));
    // relocated_silent_arguments turns the options back into switches, and relocated_command_line
    // puts them behind its own two.
    EXPECT_EQ(relocated_command_line(L"C:\\T\\c.exe", relocated_silent_arguments(c.silent)),
              c.command_line);
  }
}

// The uninstaller that waits names itself to its copy; the path survives the command line's
// quoting, spaces included, with the page or without.
// The program splits its own command line; it must read every line as the system does.
TEST(CommandLine, SplitAsTheSystemSplitsIt) {
  // The lines cover two sets of rules. In the program path a quote just opens or closes and a
  // backslash is an ordinary character; a line that starts with a space gives an empty path. In
  // the arguments after it, backslashes count before a quote: an even number gives half as many
  // and the quote groups, an odd number gives half, rounded down, and a quote as text. So a, three
  // backslashes, a quote and b read as a, one backslash, a quote and b.
  const auto lines = std::to_array<std::wstring>({
      L"setup.exe",
      L"setup.exe --silent --uninstall",
      L"C:\\Users\\u\\setup.exe\t--silent   --log  x.log   ",
      L"\"C:\\Program Files\\setup.exe\" --uninstall",
      L"\"C:\\a b\\setup.exe\"--silent",
      L"\"C:\\no end quote\\setup.exe --silent",
      L"C:\\dir\\\"quoted\"\\setup.exe a",
      L"\"C:\\dir\\\\\" a",
      L" leading.exe a",
      L"setup.exe \"\" \"\" end",
      L"setup.exe \"\"",
      L"setup.exe a\"\"b",
      L"setup.exe \"a\"\"b\" c",
      L"setup.exe \"\"\"\" \"\"\"\"\"\" x",
      L"setup.exe \"a b\" c\" d\"e f",
      L"setup.exe \"unterminated arg",
      L"setup.exe a\\\\b \\\\server\\share\\ c:\\x\\",
      L"setup.exe a\\\"b a\\\\\"b c\" a\\\\\\\"b a\\\\\\\\\"b c\"",
      L"setup.exe \"C:\\dir with space\\\\\" next",
      L"setup.exe \"C:\\trailing\\\"",
      L"setup.exe --log \"C:\\Users\\J\u00fcrgen M\u00fcller\\log.txt\" \u4e2d\u6587",
      L"setup.exe \"--waiting-uninstaller=C:\\a b\\uninstall.exe\" --relocated",
  });
  for (const std::wstring& line : lines) {
    SCOPED_TRACE(win::to_utf8(line));
    int count = 0;
    // The expected list comes from the system's own CommandLineToArgvW, not from the table, so a
    // new line can be added without working out its arguments. The call returns one block that has
    // to be freed with LocalFree, hence the owning pointer.
    win::unique_hlocal_ptr<wchar_t**> argv(::CommandLineToArgvW(line.c_str(), &count));
    ASSERT_TRUE(argv);
    const std::vector<std::wstring> expected(argv.get(), argv.get() + count);
    EXPECT_EQ(split_command_line(line), expected);
  }
}

TEST(Relocation, WaitingUninstallerTravelsAsOneArgument) {
  // The second path has a space and letters beyond ASCII. Unquoted, the space would split the
  // switch in two, and the size check below would see 6 arguments.
  const auto paths = std::to_array<std::wstring>({
      L"C:\\Users\\u1\\AppData\\Local\\Vorlen\\uninstall.exe",
      L"C:\\Users\\J\u00fcrgen M\u00fcller\\AppData\\Local\\Vorlen\\uninstall.exe",
  });
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(win::to_utf8(path));
    const std::wstring passed[] = {L"--silent", waiting_uninstaller_argument(path)};
    std::wstring line = relocated_command_line(L"C:\\T\\vorlen-uninstall-7.exe", passed);
    int count = 0;
    win::unique_hlocal_ptr<wchar_t**> argv(::CommandLineToArgvW(line.c_str(), &count));
    ASSERT_TRUE(argv);
    std::vector<std::wstring> args(argv.get(), argv.get() + count);
    // The five are the program path, --uninstall, --relocated, --silent and the waiting
    // uninstaller's path, which puts --silent at index 3 for the erase below.
    ASSERT_EQ(args.size(), 5u) << win::to_utf8(line);
    std::optional<SilentOptions> options = parse_silent_options(args);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->waiting_uninstaller, path);
    args.erase(args.begin() + 3);  // "--silent": the copy of an uninstall with the page
    // Without --silent there are no options to carry the path, so parse_waiting_uninstaller has to
    // find it in the arguments by itself.
    EXPECT_EQ(parse_waiting_uninstaller(args), path);
  }
  const std::vector<std::wstring> without{L"setup.exe", L"--silent", L"--uninstall"};
  EXPECT_EQ(parse_silent_options(without)->waiting_uninstaller, std::nullopt);
  EXPECT_EQ(parse_waiting_uninstaller(without), std::nullopt);
  // The program path is never the switch, even when it is spelled like it.
  const std::vector<std::wstring> program_only{L"--waiting-uninstaller=C:\\u.exe"};
  EXPECT_EQ(parse_waiting_uninstaller(program_only), std::nullopt);
}

// What a caller of the uninstaller learns from an uninstall with the page: done, the page closed
// with no uninstall, or a failed one.
TEST(Relocation, PageUninstallEndsWithWhatTheUserDid) {
  // The argument has three states: true for done, false for failed, std::nullopt when the page was
  // closed with no uninstall. 1602 is the code Windows Installer uses for a setup that the user
  // cancelled.
  EXPECT_EQ(page_uninstall_exit_code(true), 0);
  EXPECT_EQ(page_uninstall_exit_code(false), 1);
  EXPECT_EQ(page_uninstall_exit_code(std::nullopt), 1602);
}

TEST(RunLog, TheFileAfterTheLogSwitch) {
  struct Case {
    std::vector<std::wstring> args;
    std::optional<std::wstring> path;
  };
  // Three answers have to stay apart: std::nullopt when there is no --log, an empty path when no
  // file name follows it, and the name otherwise. The first --log decides, so a.log wins over
  // b.log, and in the row with /S the later a.log is not taken instead.
  const auto cases = std::to_array<Case>({
      {{L"setup.exe", L"--silent"}, std::nullopt},
      {{L"setup.exe", L"--log", L"C:\\Logs\\setup.log", L"--silent"}, L"C:\\Logs\\setup.log"},
      {{L"setup.exe", L"--silent", L"--LOG", L"setup.log"}, L"setup.log"},
      {{L"setup.exe", L"--log", L"a.log", L"--log", L"b.log"}, L"a.log"},
      {{L"setup.exe", L"--silent", L"--log"}, L""},
      // Another switch after it is no file name: the run goes on without a log.
      {{L"setup.exe", L"--log", L"--silent"}, L""},
      {{L"setup.exe", L"--log", L"/S", L"a.log"}, L""},
      {{L"setup.exe", L"--log", L"/quiet"}, L""},
      {{L"setup.exe", L"--log", L"--remove-clips"}, L""},
      {{L"setup.exe", L"--log=a.log"}, std::nullopt},
      {{L"--log", L"a.log"}, std::nullopt},  // the program's own path is no switch
      {{}, std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    EXPECT_EQ(parse_log_path(c.args), c.path);
  }
}

TEST(RunLog, StartAndExitLines) {
  const std::vector<std::wstring> args{L"C:\\Downloads\\vorlen-setup.exe", L"--silent", L"--log",
                                       L"C:\\Logs\\J\u00fcrgen.log"};
  EXPECT_EQ(log_start_line("0.1.0", SetupMode::install, true, args, L"C:\\Users\\J\u00fcrgen"),
            "Vorlen Setup 0.1.0 started: install, silent; arguments: --silent --log "
            "C:\\Logs\\J\xC3\xBCrgen.log; user profile: C:\\Users\\J\xC3\xBCrgen");
  // With an empty argument list, not even a program path in it, the labels stay and their values
  // are missing, so the line keeps its shape.
  EXPECT_EQ(log_start_line("0.2.0", SetupMode::uninstall, false, {}, L""),
            "Vorlen Setup 0.2.0 started: uninstall, with the page; arguments:; user profile: ");
  EXPECT_EQ(log_exit_line(1618), "exit code 1618");
}

SYSTEMTIME log_time() {
  // The braces set every field to zero, so the time of day is fixed and the lines built from it
  // are the same whenever the tests run.
  SYSTEMTIME time{};
  time.wYear = 2027;
  time.wMonth = 1;
  time.wDay = 4;
  return time;
}

// A run's first line as the log holds it: the time stamp, then log_start_line.
std::string logged_start(int run) {
  SYSTEMTIME time = log_time();
  // The minute tells the runs apart in their stamps, and the remainder keeps it within 0 to 59.
  time.wMinute = static_cast<WORD>(run % 60);
  return win::log_file_line(time, log_start_line("0.1.0", SetupMode::install, true, {}, L"C:\\U"));
}

// A run of the log: its first line, `filler` bytes of step lines, its exit line.
std::string logged_run(int run, size_t filler) {
  SYSTEMTIME time = log_time();
  std::string text = logged_start(run);
  // Whole lines are added until at least filler bytes are there, so the steps may run over by part
  // of a line. The subtraction is guarded because size_t would wrap: with 30 bytes left and a line
  // of 50, filler must become 0 and not a huge number.
  while (filler > 0) {
    std::string line =
        win::log_file_line(time, " 10% Copying files (run " + std::to_string(run) + ")");
    text += line;
    filler = filler > line.size() ? filler - line.size() : 0;
  }
  return text + win::log_file_line(time, log_exit_line(0));
}

TEST(RunLog, RecognisesARunsFirstLine) {
  SYSTEMTIME time = log_time();
  struct Case {
    std::string line;
    bool start;
  };
  // A first line needs the time stamp and, right after it, the start text. Step lines have the
  // stamp alone, log_start_line without log_file_line has the text alone, and the free text has
  // the words in its middle. The line end is optional, so a caller may pass a line cut at its
  // break.
  const auto cases = std::to_array<Case>({
      {logged_start(1), true},
      {logged_start(1).substr(0, logged_start(1).size() - 2), true},  // without its line end
      {win::log_file_line(time, "  2% Closing Vorlen"), false},
      {win::log_file_line(time, "Vorlen Setup is closing."), false},
      {log_start_line("0.1.0", SetupMode::install, true, {}, L""), false},  // no time stamp
      {"", false},
      {"2027-01-04 09:00:00.000", false},
      {"free text that says Vorlen Setup 1.0 started: somewhere", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_log_start_line(c.line), c.start);
  }
}

// The default log keeps its newest whole runs within half its limit once it reaches the limit,
// and leaves a file alone that is no log of ours.
TEST(RunLog, TheDefaultLogDropsItsOldestRuns) {
  // A run takes its first line, at least 380 bytes of steps and its exit line. That is over 400
  // bytes, so ten of them pass the limit of 4000, and fewer than five fit into the half of 2000.
  const size_t limit = 4000;
  std::string runs;
  for (int run = 1; run <= 10; ++run) runs += logged_run(run, 380);
  ASSERT_GE(runs.size(), limit);
  // The result is a view and not a copy, so runs has to stay as it is while kept is in use.
  std::optional<std::string_view> kept = trimmed_default_log(runs, limit);
  ASSERT_TRUE(kept.has_value());
  EXPECT_LE(kept->size(), limit / 2);
  // The cut falls between runs, so the kept part opens with a run's first line, and the next check
  // shows that it is the unchanged tail of the log.
  EXPECT_TRUE(is_log_start_line(kept->substr(0, kept->find('\n'))));
  EXPECT_TRUE(runs.ends_with(*kept));
  // As many whole runs as fit: one more would not.
  const size_t one_run = logged_run(10, 380).size();
  EXPECT_GT(kept->size() + one_run, limit / 2);
  EXPECT_NE(kept->find("(run 10)"), std::string_view::npos);
  // The closing bracket matters: "(run 1" alone would also be found in "(run 10)".
  EXPECT_EQ(kept->find("(run 1)"), std::string_view::npos);

  // std::nullopt means that the file is left alone. At 3999 bytes the limit is not reached, and in
  // the next check a first line that is not a run's start rules the file out although it is large
  // enough.
  EXPECT_EQ(trimmed_default_log(runs.substr(0, limit - 1), limit), std::nullopt);  // below
  EXPECT_EQ(trimmed_default_log("not ours\r\n" + runs, limit), std::nullopt);
  // One run larger than half the limit: nothing of it is kept.
  std::string huge = logged_run(1, limit);
  // An empty view is another answer than std::nullopt: the log is ours and too large, but its one
  // run does not fit into 2000 bytes, so nothing is left of it.
  EXPECT_EQ(trimmed_default_log(huge, limit), std::string_view());
}

TEST(Relocation, FolderComparisonFoldsOnlyAsciiLetters) {
  struct Case {
    std::wstring_view a, b;
    bool same;
  };
  const auto cases = std::to_array<Case>({
      {L"C:\\Users\\u1\\AppData\\Local\\Vorlen", L"c:\\users\\U1\\appdata\\local\\VORLEN", true},
      {L"C:\\A\\Vorlen", L"C:\\A\\Vorlen\\", false},
      {L"C:\\A\\Vorlen", L"C:/A/Vorlen", false},
      {L"C:\\A\\\u00C4", L"C:\\A\\\u00E4", false},
      {L"C:\\PROGRA~1\\Vorlen", L"C:\\Program Files\\Vorlen", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.same);
    EXPECT_EQ(is_same_folder_text(c.a, c.b), c.same);
  }
}

// Deployment tools run a "system" context as the local system account: the setup refuses it.
TEST(SystemAccount, OnlyTheLocalSystemSidIsRefused) {
  struct Case {
    std::wstring_view sid;
    bool system;
  };
  // The whole SID has to match, apart from letter case. S-1-5-180 and S-1-5-18-1 begin with the
  // refused one, and S-1-5-1 is the beginning of it, so a prefix check in either direction would
  // refuse the wrong accounts. An empty SID is not refused.
  const auto cases = std::to_array<Case>({
      {L"S-1-5-18", true},
      {L"s-1-5-18", true},
      {L"S-1-5-19", false},   // the local service account
      {L"S-1-5-20", false},   // the network service account
      {L"S-1-5-180", false},  // a longer number is another account
      {L"S-1-5-18-1", false},
      {L"S-1-5-1", false},
      {L"S-1-5-21-1004336348-1177238915-682003330-1001", false},  // a user
      {L"S-1-5-32-544", false},  // the administrators group: elevated users stay allowed
      {L"", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.sid));
    EXPECT_EQ(is_system_account(c.sid), c.system);
  }
}

// The tests run as a user, so the token gives a user's SID, never the system account's.
TEST(SystemAccount, TheProcessTokenNamesTheUser) {
  // Reading the SID can fail, hence the optional; the checks after it need a value. S-1-5- is the
  // start shared by local and domain accounts, so the test expects to run under one of these.
  std::optional<std::wstring> sid = win::try_process_user_sid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_TRUE(sid->starts_with(L"S-1-5-")) << win::to_utf8(*sid);
  EXPECT_FALSE(is_system_account(*sid)) << win::to_utf8(*sid);
}

TEST(SetupState, PendingRemovalsAppendInOrderAndCopy) {
  // The braces fill the launch flags in order: uninstall, update, relocated. The last two checks
  // show that the state carries the second and third on as given.
  SetupState state(SetupMode::uninstall, {true, false, true});
  EXPECT_TRUE(state.pending_removals().empty());
  const std::vector<std::wstring> first{L"C:\\a", L"C:\\b"};
  const std::vector<std::wstring> second{L"C:\\c"};
  // A second call adds behind the first and replaces nothing. The lists are const, so the state
  // takes copies and the caller's lists stay as they were.
  state.append_pending_removals(first);
  state.append_pending_removals(second);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(state.pending_removals(), (std::vector<std::wstring>{L"C:\\a", L"C:\\b", L"C:\\c"}));
  EXPECT_TRUE(state.relocated);
  EXPECT_FALSE(state.update);
}

}  // namespace
}  // namespace setup
