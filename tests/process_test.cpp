// win::start_process: what a child receives (standard handles, working folder, environment)
// and what it never receives (the caller's other inheritable handles).
#include "win/process.h"

#include <windows.h>

#include <array>

#include "core/paths.h"
#include "support/test_support.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

using testing::TempDir;

// Runs a small probe program through win::start_process and win::run_for_output and compares what
// it prints with what it was given: its folder on one line, then PROBE_VALUE on the next.
// run_probe also puts the number of an inheritable event on the command line, so a signalled event
// reveals a leaked handle. The remaining tests cover a missing program's error code and the pure
// string work of win::quoted_program.
win::unique_handle inheritable_event() {
  // TRUE makes the handle inheritable, the very kind a careless start would leak. The event is
  // manual-reset and starts unsignalled, so a signal from the child lasts until it is checked.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return win::unique_handle(::CreateEventW(&inherit, TRUE, FALSE, nullptr));
}

win::unique_handle output_file(const std::wstring& path) {
  // With null security attributes this handle is not inheritable as created, so the child's output
  // depends on start_process passing it on.
  return win::unique_handle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Starts the probe with `start`'s other fields, its output into a file; returns that output and
// whether the probe could signal `event` (which it can only through an inherited handle).
struct ProbeReport {
  std::string output;
  bool signalled = false;
};

// `start` is a copy whose program, command line and standard output are overwritten here; a
// caller's folder and environment are kept.
ProbeReport run_probe(const TempDir& dir, win::ProcessStart start) {
  win::unique_handle event = inheritable_event();
  EXPECT_TRUE(event.valid());
  std::wstring output_path = dir / L"probe-output.txt";
  win::unique_handle output = output_file(output_path);
  EXPECT_TRUE(output.valid());
  start.program = testing::helper_path(L"process_probe");
  // An inherited handle keeps its numeric value in the child, so the plain number is enough for
  // the probe to try it.
  start.command_line =
      L"\"" + start.program + L"\" " + std::to_wstring(reinterpret_cast<uintptr_t>(event.get()));
  start.std_output = output.get();
  auto started = win::start_process(start);
  EXPECT_TRUE(started.has_value()) << (started ? 0 : started.error());
  ProbeReport report;
  // The expectation above does not end the function, so this return keeps the code below from
  // using a process that was never started.
  if (!started) return report;
  EXPECT_EQ(::WaitForSingleObject(started->process.get(), 30000), WAIT_OBJECT_0);
  // Our write handle is closed before reading, since an open writer blocks any reader that does
  // not share write access.
  output.reset();
  report.output = testing::read_file(output_path).value_or("");
  // A zero wait only polls: the child has already ended, so no later signal can come from it.
  report.signalled = ::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
  return report;
}

TEST(StartProcess, ChildGetsItsStandardOutputButNoOtherInheritableHandle) {
  TempDir dir;
  ProbeReport report = run_probe(dir, {});
  // Output also proves that the probe ran; without it, an unsignalled event would say nothing
  // about inheritance.
  EXPECT_NE(report.output, "") << "the standard output handle was not passed";
  EXPECT_FALSE(report.signalled) << "the child inherited a handle that was not on its list";
}

TEST(StartProcess, ChildStartsInTheGivenFolderWithTheGivenEnvironment) {
  TempDir dir;
  testing::make_dirs(dir / L"work");
  std::wstring environment = L"PROBE_VALUE=from the block";
  // Each entry ends with its own null, appended separately because a null inside the literal would
  // cut the string there.
  environment += L'\0';
  // A given block replaces the caller's environment entirely, so SystemRoot, which Windows
  // components rely on, has to be supplied again.
  environment += L"SystemRoot=C:\\windows";
  environment += L'\0';
  ProbeReport report = run_probe(dir, {.working_dir = dir / L"work", .environment = environment});
  std::string expected_folder = win::to_utf8(dir / L"work");
  EXPECT_EQ(report.output, expected_folder + "\nfrom the block\n");
}

TEST(StartProcess, ChildInheritsTheCallersFolderAndEnvironmentByDefault) {
  TempDir dir;
  testing::ScopedEnvironment probe(L"PROBE_VALUE", L"from the caller");
  ProbeReport report = run_probe(dir, {});
  wchar_t folder[MAX_PATH];
  // On success the length excludes the terminating null, so it serves directly as the size of the
  // view below.
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
  EXPECT_EQ(report.output, win::to_utf8(std::wstring_view(folder, length)) + "\nfrom the caller\n");
}

TEST(StartProcess, MissingProgramGivesTheSystemsCode) {
  TempDir dir;
  auto started = win::start_process(
      {.program = dir / L"missing.exe", .command_line = L"\"" + (dir / L"missing.exe") + L"\""});
  ASSERT_FALSE(started.has_value());
  // The folder exists and only the file is missing, hence this code and not ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(started.error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto output = win::run_for_output(
      {.program = dir / L"missing.exe", .command_line = L"\"" + (dir / L"missing.exe") + L"\""});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The output is read to its end (the pipe's last write end is the child's) while the child also
// gets what start_process passes on: here its folder and environment.
TEST(RunForOutput, ReturnsWhatTheChildWroteAndWaitsForItsEnd) {
  TempDir dir;
  testing::make_dirs(dir / L"work");
  std::wstring environment = L"PROBE_VALUE=read back";
  environment += L'\0';
  environment += L"SystemRoot=C:\\windows";
  environment += L'\0';
  std::wstring program = testing::helper_path(L"process_probe");
  // No event number is passed this time, as only the text read back matters.
  auto output = win::run_for_output({.program = program,
                                     .command_line = L"\"" + program + L"\"",
                                     .working_dir = dir / L"work",
                                     .environment = environment});
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(*output, win::to_utf8(dir / L"work") + "\nread back\n");
}

TEST(QuotedProgram, QuotesThePathAsTheCommandLinesFirstWord) {
  struct Case {
    const char* what;
    std::wstring path;
    std::wstring quoted;
  };
  // In the non-ASCII row the hex escapes end where they should because the next letters, l and v,
  // are not hex digits. The quote row drops both inner quotes, leaving one quoted word, and an
  // empty path still gives a pair of quotes.
  const auto cases = std::to_array<Case>({
      {"plain", L"C:\\Vorlen\\uninstall.exe", L"\"C:\\Vorlen\\uninstall.exe\""},
      {"spaces", L"D:\\Ana Lu\\App Data\\vorlen.exe", L"\"D:\\Ana Lu\\App Data\\vorlen.exe\""},
      {"a bare name", L"cmd", L"\"cmd\""},
      {"beyond ASCII", L"C:\\\x00E9l\x00E8ve\\v.exe", L"\"C:\\\x00E9l\x00E8ve\\v.exe\""},
      // No file name holds '"': one would end the quoting and make the rest arguments.
      {"a quote", L"C:\\a\" --evil \"b.exe", L"\"C:\\a --evil b.exe\""},
      {"empty", L"", L"\"\""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(win::quoted_program(c.path), c.quoted);
  }
}

}  // namespace
}  // namespace setup
