/*
 * Checks the whole-frame limit on a table of sizes, through CoversWholeFrame and MadeOutcome
 * alike.
 */
#include "control/outcomes.h"

#include <gtest/gtest.h>

namespace outcrop {
namespace {

// A cut 392 wide is exactly 98 % of 400 and passes; 391 just fails. The zero sizes must give
// false, hence kCropped.
TEST(WholeFrameTest, IsACutOutOfAtLeast98PercentOfTheArea) {
  const struct {
    cv::Size cut, source;
    bool whole;
  } cases[] = {
      {{400, 328}, {400, 328}, true},  {{400, 324}, {400, 328}, true},
      {{392, 328}, {400, 328}, true},  {{400, 320}, {400, 328}, false},
      {{391, 328}, {400, 328}, false}, {{1, 1}, {1, 1}, true},
      {{0, 0}, {0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoversWholeFrame(c.cut, c.source), c.whole) << c.cut << " of " << c.source;
    EXPECT_EQ(MadeOutcome(c.cut, c.source), c.whole ? Outcome::kWholeFrame : Outcome::kCropped);
  }
}

}  // namespace
}  // namespace outcrop
