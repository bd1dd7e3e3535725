// The C runtime's start-up hooks that the program gives itself.
#include <windows.h>

#include "support/test_support.h"

namespace setup {
namespace {

// The program has no pseudo relocation to apply; one that would need them ends before its main
// instead of running with an address left unrelocated.
TEST(CrtStartup, AProgramThatNeedsAPseudoRelocationStopsBeforeItsMain) {
  const testing::ProcessResult result =
      testing::run_and_wait(testing::helper_path(L"imported_data"), L"");
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, static_cast<uint32_t>(ERROR_BAD_EXE_FORMAT));
}

}  // namespace
}  // namespace setup
