// Deferred folder removal, and the delayed cleanup command and its run.
#include "uninstall/deferred_removal.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <thread>

#include "core/paths.h"
#include "core/shell_config.h"
#include "support/test_support.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::FileHolder;
using testing::helper_path;
using testing::make_dirs;
using testing::path_exists;
using testing::read_file;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::write_file;

// Follows what a run leaves behind, from the attempt to remove it to its deletion by a delayed
// command interpreter. Paths that cannot go at once are added to a deferred list;
// gather_cleanup_list collects what still exists, build_cleanup_invocation turns paths into a cmd
// command line, and spawn_cleanup starts it. The early tests compare lists and texts exactly. The
// CleanupRun tests start real interpreters and depend on the delays in that command line, so their
// time limits and the pings belong together.
TEST(RemoveDirOrDefer, DefersOnlyWhatCannotGo) {
  TempDir dir;
  make_dirs(dir / L"free");
  write_file(dir / L"free\\f.txt", "f");
  make_dirs(dir / L"held");
  write_file(dir / L"held\\h.txt", "h");
  write_file(dir / L"a file", "x");
  // Keeps the file open for the rest of the test, so its folder cannot be removed. Being declared
  // after `dir`, it is destroyed first.
  FileHolder holder(dir / L"held\\h.txt");
  ASSERT_TRUE(holder.holding());

  // The entry already in the list shows that new paths are added after it and do not replace it.
  std::vector<std::wstring> deferred{L"C:\\earlier"};
  remove_dir_or_defer(dir / L"free", deferred);
  remove_dir_or_defer(dir / L"missing", deferred);
  remove_dir_or_defer(dir / L"held", deferred);
  remove_dir_or_defer(dir / L"a file", deferred);
  // The missing folder counts as done and is not listed. "a file" exists but is not a folder, so
  // it is left in place and deferred like the held one.
  EXPECT_EQ(deferred, (std::vector<std::wstring>{L"C:\\earlier", dir / L"held", dir / L"a file"}));
  EXPECT_FALSE(path_exists(dir / L"free"));
}

TEST(CleanupCommand, ArgumentTextForEachList) {
  const std::wstring webview = L"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-setup-webview-4242";
  struct Case {
    const char* name;
    std::vector<std::wstring> list;
    std::wstring commands;  // the list of per-path commands, which stands twice in the text
  };
  const auto cases = std::to_array<Case>({
      {"install run",
       {webview},
       L"rmdir /s /q \"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-setup-webview-4242\" 2>nul"},
      {"relocated uninstall",
       {L"C:\\Users\\u1\\AppData\\Local\\com.tessane.vorlen", webview,
        L"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-uninstall-4242.exe"},
       L"rmdir /s /q \"C:\\Users\\u1\\AppData\\Local\\com.tessane.vorlen\" 2>nul & "
       L"rmdir /s /q \"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-setup-webview-4242\" 2>nul & "
       L"del /f /q \"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-uninstall-4242.exe\" 2>nul"},
      {"extension in capitals",
       {L"D:\\Downloads\\VORLEN-SETUP.EXE", L"D:\\x\\Setup.ExE"},
       L"del /f /q \"D:\\Downloads\\VORLEN-SETUP.EXE\" 2>nul & del /f /q \"D:\\x\\Setup.ExE\" "
       L"2>nul"},
      {"folders whose names have dots",
       {L"C:\\Temp\\my.folder.v2", L"C:\\Temp\\setup.exe.old", L"C:\\Temp\\.exe",
        L"C:\\Temp.exe\\data"},
       L"rmdir /s /q \"C:\\Temp\\my.folder.v2\" 2>nul & rmdir /s /q \"C:\\Temp\\setup.exe.old\" "
       L"2>nul & rmdir /s /q \"C:\\Temp\\.exe\" 2>nul & rmdir /s /q \"C:\\Temp.exe\\data\" 2>nul"},
      {"cmd's other special characters stay literal inside the quotes",
       {L"C:\\Users\\A & B (x) ^ 'y' !z!\\Temp\\w"},
       L"rmdir /s /q \"C:\\Users\\A & B (x) ^ 'y' !z!\\Temp\\w\" 2>nul"},
      {"unpaired surrogate",
       {std::wstring(L"C:\\T\\a") + wchar_t(0xDC00) + L"b"},
       L"rmdir /s /q \"C:\\T\\a\uFFFDb\" 2>nul"},
      {"non-ASCII",
       {L"C:\\Users\\J\u00fcrgen \U0001F3AE\\Temp\\vorlen-setup-webview-7"},
       L"rmdir /s /q \"C:\\Users\\J\u00fcrgen \U0001F3AE\\Temp\\vorlen-setup-webview-7\" 2>nul"},
      {"a shortcut is a file, an emptied folder goes only when empty",
       {L"C:\\Users\\u1\\Desktop\\Vorlen.LNK", L"C:\\Users\\u1\\AppData\\Local\\Vorlen\\"},
       L"del /f /q \"C:\\Users\\u1\\Desktop\\Vorlen.LNK\" 2>nul & "
       L"rmdir /q \"C:\\Users\\u1\\AppData\\Local\\Vorlen\" 2>nul"},
      {"a guarded file goes only while its program is not there",
       {L"C:\\U\\Desktop\\Vorlen.lnk|C:\\U\\Local\\Vorlen\\vorlen.exe"},
       L"if not exist \"C:\\U\\Local\\Vorlen\\vorlen.exe\" del /f /q "
       L"\"C:\\U\\Desktop\\Vorlen.lnk\" "
       L"2>nul"},
      {"a run's record goes once its staging folder has gone",
       {L"C:\\U\\Local\\Vorlen Setup\\4-1-9.run|C:\\U\\Local\\Vorlen\\vorlen-removed-4-1-9"},
       L"if not exist \"C:\\U\\Local\\Vorlen\\vorlen-removed-4-1-9\" del /f /q "
       L"\"C:\\U\\Local\\Vorlen Setup\\4-1-9.run\" 2>nul"},
      {"quote or control character: left out",
       {L"C:\\T\\a\" & calc & \"", L"C:\\T\\line\nbreak", L"C:\\T\\kept"},
       L"rmdir /s /q \"C:\\T\\kept\" 2>nul"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanupCommand command = build_cleanup_invocation(c.list);
    EXPECT_EQ(command.arguments, L"/D /V:OFF /C \"ping -n 4 127.0.0.1 >nul & " + c.commands +
                                     L" & ping -n 6 127.0.0.1 >nul & " + c.commands + L"\"");
    EXPECT_TRUE(command.variables.empty());
    EXPECT_EQ(build_cleanup_command(c.list), command.arguments);
  }
}

TEST(CleanupCommand, InstallRunExampleWordForWord) {
  const std::vector<std::wstring> list{
      L"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-setup-webview-4242"};
  EXPECT_EQ(build_cleanup_command(list),
            L"/D /V:OFF /C \"ping -n 4 127.0.0.1 >nul & rmdir /s /q "
            L"\"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-setup-webview-4242\" 2>nul & "
            L"ping -n 6 127.0.0.1 >nul & rmdir /s /q "
            L"\"C:\\Users\\u1\\AppData\\Local\\Temp\\vorlen-setup-webview-4242\" 2>nul\"");
}

TEST(CleanupCommand, PathsWithPercentTravelAsVariables) {
  const std::vector<std::wstring> list{
      L"C:\\Users\\100%\\AppData\\Local\\com.tessane.vorlen",
      L"C:\\Temp\\plain",
      L"C:\\Users\\%USERNAME%\\Temp\\vorlen-uninstall-1.EXE",
  };
  CleanupCommand command = build_cleanup_invocation(list);
  const std::wstring commands =
      L"rmdir /s /q \"%VORLEN_CLEANUP_1%\" 2>nul & rmdir /s /q \"C:\\Temp\\plain\" 2>nul & "
      L"del /f /q \"%VORLEN_CLEANUP_2%\" 2>nul";
  EXPECT_EQ(command.arguments, L"/D /V:OFF /C \"ping -n 4 127.0.0.1 >nul & " + commands +
                                   L" & ping -n 6 127.0.0.1 >nul & " + commands + L"\"");
  ASSERT_EQ(command.variables.size(), 2u);
  EXPECT_EQ(command.variables[0].name, L"VORLEN_CLEANUP_1");
  EXPECT_EQ(command.variables[0].value, list[0]);
  EXPECT_EQ(command.variables[1].name, L"VORLEN_CLEANUP_2");
  EXPECT_EQ(command.variables[1].value, list[2]);
}

// Only what is still there is left to clean: a missing pending folder, and the webview folder of
// a run that showed no page, are not.
TEST(CleanupList, PendingRemovalsThenWebviewFolderThenOwnProgramWhileTheyExist) {
  TempDir dir;
  const std::wstring first = dir / L"a";
  const std::wstring program = dir / L"old-setup.exe";
  // Never created, so it is in the pending list but must be missing from every result.
  const std::wstring gone = dir / L"gone";
  make_dirs(first);
  write_file(program, "MZ");
  const std::vector<std::wstring> pending{first, gone, program};
  const std::vector<std::wstring> existing{first, program};
  // The test program itself stands for the setup's own file; it certainly exists, so only the
  // flags decide whether it is listed.
  const std::wstring self = *win::try_module_path();
  // The same path serves every case. Each case removes the folder at its end, so that the next one
  // starts without it.
  const std::wstring webview = webview_data_dir();
  struct Case {
    const char* name;
    LaunchFlags flags;
    bool with_webview;
    bool with_self;
  };
  // The page matters only through the folder it leaves behind, which `with_webview` creates. The
  // program lists itself after an update or a relocated uninstall, but not after an uninstall in
  // place.
  const auto cases = std::to_array<Case>({
      {"install with the page", {}, true, false},
      {"install with no page", {}, false, false},
      {"uninstall in place", {.uninstall = true}, true, false},
      {"update", {.update = true}, false, true},
      {"relocated uninstall", {.uninstall = true, .relocated = true}, true, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.with_webview) make_dirs(webview);
    // The mode is the same in every case, even for the uninstalls; the launch flags alone make the
    // difference.
    SetupState state(SetupMode::install, c.flags);
    state.append_pending_removals(pending);
    std::vector<std::wstring> expected = existing;
    if (c.with_webview) expected.push_back(webview);
    if (c.with_self) expected.push_back(self);
    EXPECT_EQ(gather_cleanup_list(state), expected);
    ::RemoveDirectoryW(webview.c_str());
  }
  SetupState fresh(SetupMode::install, {});
  // The webview folder of the last case is gone by now and a plain install does not list itself,
  // so nothing remains.
  EXPECT_EQ(gather_cleanup_list(fresh), std::vector<std::wstring>{});
}

// With nothing to clean no interpreter starts: none outlives a plain run, none holds its handles.
TEST(CleanupRun, StartsNothingWhenNothingIsLeft) {
  TempDir dir;
  SetupState plain(SetupMode::install, {});
  // The pending list is not empty here, only what it names is gone: the decision rests on what
  // exists.
  plain.append_pending_removals(std::vector<std::wstring>{dir / L"already-gone"});
  EXPECT_FALSE(spawn_cleanup(plain));

  std::wstring named = dir / L"Named Folder";
  make_dirs(named);
  SetupState with_work(SetupMode::install, {});
  with_work.append_pending_removals(std::vector<std::wstring>{named});
  // Checks only that an interpreter was started; the test ends without waiting for its work.
  EXPECT_TRUE(spawn_cleanup(with_work));
}

// The uninstaller that waits for its relocated copy is still running: the copy removes all
// else and leaves that file and the folder to the cleanup. Only a file right inside the
// folder is spared.
TEST(RemoveInstallDir, SparesOnlyTheWaitingUninstallerInTheFolder) {
  struct Case {
    const char* what;
    std::wstring waiting;  // relative to the test folder; empty: none
    bool spared;
  };
  const auto cases = std::to_array<Case>({
      {"no waiting uninstaller", L"", false},
      {"the uninstaller in the folder", L"Vorlen\\uninstall.exe", true},
      {"another letter case", L"VORLEN\\Uninstall.EXE", true},
      {"a file outside the folder", L"elsewhere.exe", false},
      {"a file below the folder", L"Vorlen\\sub\\x.exe", false},
      {"a folder in the folder", L"Vorlen\\sub", false},
      {"a missing file", L"Vorlen\\missing.exe", false},
      {"a path that leaves the folder", L"Vorlen\\..\\elsewhere.exe", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::wstring install = dir / L"Vorlen";
    make_dirs(join_path(install, L"sub"));
    write_file(join_path(install, L"uninstall.exe"), "MZ");
    write_file(join_path(install, L"vorlen.exe"), "MZ");
    write_file(join_path(install, L"sub\\x.exe"), "MZ");
    write_file(dir / L"elsewhere.exe", "MZ");
    std::optional<std::wstring> waiting;
    if (!c.waiting.empty()) waiting = dir / c.waiting;
    std::vector<std::wstring> deferred{L"C:\\earlier"};

    ASSERT_TRUE(remove_install_dir(install, waiting, deferred).has_value());
    EXPECT_TRUE(path_exists(dir / L"elsewhere.exe"));
    EXPECT_FALSE(path_exists(join_path(install, L"vorlen.exe")));
    EXPECT_FALSE(path_exists(join_path(install, L"sub")));
    if (c.spared) {
      EXPECT_TRUE(path_exists(join_path(install, L"uninstall.exe")));
      // The uninstaller goes only while no later install has put a program there again.
      EXPECT_EQ(deferred,
                (std::vector<std::wstring>{
                    L"C:\\earlier", unless_installed(*waiting, join_path(install, L"vorlen.exe")),
                    install + L"\\"}));
    } else {
      EXPECT_FALSE(path_exists(install));
      EXPECT_EQ(deferred, std::vector<std::wstring>{L"C:\\earlier"});
    }
  }
}

// A file that cannot go fails the removal and hands nothing to the cleanup.
TEST(RemoveInstallDir, AHeldFileFailsAndDefersNothing) {
  TempDir dir;
  const std::wstring install = dir / L"Vorlen";
  make_dirs(install);
  write_file(join_path(install, L"uninstall.exe"), "MZ");
  write_file(join_path(install, L"vorlen.exe"), "MZ");
  // Holds a file other than the waiting uninstaller, so the removal meets something that it may
  // not skip.
  FileHolder holder(join_path(install, L"vorlen.exe"));
  ASSERT_TRUE(holder.holding());
  std::vector<std::wstring> deferred;
  auto removed = remove_install_dir(install, join_path(install, L"uninstall.exe"), deferred);
  // Released before the assertions, one of which can leave the test early.
  holder.release();
  ASSERT_FALSE(removed.has_value());
  // The system's own error for the held file reaches the caller, which can then say why the
  // removal failed.
  EXPECT_EQ(removed.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(deferred.empty());
  EXPECT_TRUE(path_exists(join_path(install, L"uninstall.exe")));
}

// Polls until `done` holds or the time is up; returns the time it took.
template <class Done>
std::chrono::milliseconds wait_until(const Done& done, std::chrono::seconds limit) {
  auto start = std::chrono::steady_clock::now();
  // The condition is checked before the first sleep, so one that already holds costs no wait. The
  // result looks the same for success and for time running out, so callers must test the condition
  // again.
  while (!done() && std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(CleanupRun, DeletesAfterTheDelayAndAgainLater) {
  TempDir dir;
  std::wstring named = dir / L"Named Folder";
  make_dirs(join_path(named, L"sub"));
  write_file(join_path(named, L"sub\\f.txt"), "f");
  std::wstring held = dir / L"Held";
  make_dirs(held);
  write_file(join_path(held, L"held.txt"), "h");
  std::wstring program = dir / L"old-setup.EXE";
  write_file(program, "MZ");
  std::wstring kept = dir / L"Kept";
  make_dirs(kept);
  // A "ping" in the folder the setup was started from must not be the one that runs.
  std::wstring start_folder = dir / L"start";
  make_dirs(start_folder);
  ASSERT_TRUE(::CopyFileW(helper_path(L"planted_program").c_str(),
                          join_path(start_folder, L"ping.exe").c_str(), FALSE));

  // Covers the three kinds of target: a folder free to go, a folder held for a while, and a
  // program file with its ending in capitals. "Kept" is not listed and must survive.
  SetupState state(SetupMode::uninstall, {.uninstall = true});
  state.append_pending_removals(std::vector<std::wstring>{named, held, program});
  // The hold of 5000 ms has to outlast the first pass, about three seconds after the start, and
  // end before the second, about five seconds after that. A change to either ping count must keep
  // it between the two.
  FileHolder holder(join_path(held, L"held.txt"), 5000);
  ASSERT_TRUE(holder.holding());

  wchar_t previous[MAX_PATH];
  DWORD previous_length = ::GetCurrentDirectoryW(MAX_PATH, previous);
  // The start must happen while this is the current folder, because a new process takes its
  // current folder from its parent unless told otherwise, and cmd looks there for programs before
  // it searches the PATH.
  ASSERT_TRUE(::SetCurrentDirectoryW(start_folder.c_str()));
  spawn_cleanup(state);
  // Restored straight after the start, since Windows does not delete a folder that is some
  // process's current one. With a buffer too small, the call returns the size it needs, hence the
  // upper bound.
  if (previous_length > 0 && previous_length < MAX_PATH) ::SetCurrentDirectoryW(previous);

  auto first = wait_until([&] { return !path_exists(named); }, std::chrono::seconds(20));
  EXPECT_FALSE(path_exists(named)) << "the first pass did not run";
  // The pause should take about three seconds; half of that is enough to tell a delayed pass from
  // an immediate one, and leaves room for uneven timing.
  EXPECT_GE(first.count(), 1500) << "the first pass ran before its delay";
  EXPECT_TRUE(path_exists(join_path(held, L"held.txt"))) << "held during the first pass";
  auto second = wait_until([&] { return !path_exists(held); }, std::chrono::seconds(25));
  EXPECT_FALSE(path_exists(held)) << "the second pass did not delete what was released";
  // Counted from the end of the first wait and not from the start. The second pause is about five
  // seconds, so three leave some room.
  EXPECT_GE(second.count(), 3000);

  EXPECT_FALSE(path_exists(program));
  EXPECT_TRUE(path_exists(kept));
  EXPECT_FALSE(path_exists(join_path(start_folder, L"planted-ran")));
}

// The interpreter gets its null standard handles and nothing else of the setup's: no handle the
// setup holds (the host's sockets; here a pipe's write end) stays open in it during its delay.
TEST(CleanupRun, InheritsNoHandleOfTheSetup) {
  TempDir dir;
  std::wstring named = dir / L"Named Folder";
  make_dirs(named);
  // TRUE makes both pipe ends inheritable, so a start that passed on all inheritable handles would
  // give the interpreter copies of them.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_raw, &write_raw, &inheritable, 0));
  win::unique_handle read_end(read_raw);
  win::unique_handle write_end(write_raw);

  SetupState state(SetupMode::uninstall, {.uninstall = true});
  state.append_pending_removals(std::vector<std::wstring>{named});
  spawn_cleanup(state);
  // The test's own write end has to go first, or the pipe would stay open whatever the interpreter
  // holds. This must happen during the interpreter's first pause: once it has ended, a copy it had
  // inherited would be closed too.
  write_end.reset();
  // With every write end closed the pipe is broken; an inherited copy would keep it open.
  DWORD available = 0;
  // A peek returns at once, where a read would block for as long as some write end stayed open.
  BOOL still_open = ::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr);
  // Taken before any other call can overwrite it.
  DWORD error = ::GetLastError();
  EXPECT_FALSE(still_open) << "the cleanup interpreter holds the setup's pipe";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));

  // Shows that the interpreter did start and work; without this the pipe check would also pass if
  // nothing had run.
  wait_until([&] { return !path_exists(named); }, std::chrono::seconds(20));
  EXPECT_FALSE(path_exists(named)) << "the cleanup did not run";
}

TEST(CleanupRun, PathWithPercentIsNotExpanded) {
  SKIP_UNDER_WINE(
      "Wine's cmd expands %NAME% again inside the value of an expanded variable (with B=ZZ "
      "and A=x%B%y, 'echo \"%A%\"' prints \"xZZy\"); Windows expands once and prints "
      "\"x%B%y\"");
  TempDir dir;
  // cmd would turn this name into the decoy's if the path stood in the text as it is.
  ScopedEnvironment expands(L"VORLEN_TEST_EXPANDS", L"EXPANDED");
  // The name holds a complete %NAME% of a variable that is set, so one expansion would turn it
  // into exactly the decoy's name below.
  std::wstring percent = dir / L"pct%VORLEN_TEST_EXPANDS%dir";
  make_dirs(percent);
  write_file(join_path(percent, L"p.txt"), "p");
  std::wstring decoy = dir / L"pctEXPANDEDdir";
  make_dirs(decoy);
  write_file(join_path(decoy, L"decoy.txt"), "decoy");
  // An inherited variable of the cleanup's own name does not take the path's place.
  ScopedEnvironment stale(L"VORLEN_CLEANUP_1", decoy);

  SetupState state(SetupMode::uninstall, {.uninstall = true});
  state.append_pending_removals(std::vector<std::wstring>{percent});
  // VORLEN_CLEANUP_1 in this process holds the decoy's path, so the interpreter's environment must
  // carry the real path under that name in place of the inherited value.
  spawn_cleanup(state);
  wait_until([&] { return !path_exists(percent); }, std::chrono::seconds(20));
  EXPECT_FALSE(path_exists(percent));
  // Either mistake, expanding the path or using the inherited variable, would aim rmdir at the
  // decoy; its file still being there rules out both.
  EXPECT_EQ(read_file(join_path(decoy, L"decoy.txt")), "decoy");
}

}  // namespace
}  // namespace setup
