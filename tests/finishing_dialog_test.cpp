// The finishing window's bar position for a run's percentage (the window itself is shown under a
// display by tests/host/finishing_test.py).
#include "shell/finishing_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace setup {
namespace {

TEST(FinishingDialog, BarPositionIsTheWholePercentHeldInRange) {
  struct Case {
    double percent;
    int position;
  };
  const auto cases = std::to_array<Case>({
      {0, 0},
      {2, 2},
      {49.4, 49},
      {49.5, 50},
      {99.6, 100},
      {100, 100},
      {-3, 0},
      {250, 100},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 100},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(finishing_bar_position(c.percent), c.position);
  }
}

}  // namespace
}  // namespace setup
