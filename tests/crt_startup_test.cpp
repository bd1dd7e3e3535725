// The C runtime's start-up hooks that the program gives itself.
#include <windows.h>

#include <string>

#include "support/test_support.h"
#include "win/process.h"
#include "win/unique.h"

namespace setup {
namespace {

struct HelperRun {
  bool finished = false;
  DWORD exit_code = 0;
  std::string standard_error;
};

// Runs a helper with its standard error in a file of `folder`; its code and what it wrote there.
HelperRun run_with_standard_error(const std::wstring& program, const testing::TempDir& folder) {
  const std::wstring error_path = folder / L"standard-error.txt";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  win::unique_handle error_file(::CreateFileW(error_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                              &inherited, CREATE_ALWAYS, 0, nullptr));
  HelperRun run;
  if (!error_file) return run;
  auto started = win::start_process({.program = program,
                                     .command_line = win::quoted_program(program),
                                     .std_error = error_file.get()});
  if (!started) return run;
  run.finished = ::WaitForSingleObject(started->process.get(), 60000) == WAIT_OBJECT_0 &&
                 ::GetExitCodeProcess(started->process.get(), &run.exit_code);
  error_file.reset();
  run.standard_error = testing::read_file(error_path).value_or("");
  return run;
}

// The program has no pseudo relocation to apply; one that would need them ends before its main
// instead of running with an address left unrelocated, and says why.
TEST(CrtStartup, AProgramThatNeedsAPseudoRelocationStopsBeforeItsMain) {
  testing::TempDir folder;
  const HelperRun run = run_with_standard_error(testing::helper_path(L"imported_data"), folder);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.standard_error,
            "This program was linked with pseudo relocations, which its start-up does not "
            "apply.\n");
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

}  // namespace
}  // namespace setup
