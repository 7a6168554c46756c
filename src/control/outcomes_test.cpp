#include "control/outcomes.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// A thumbnail keeps the cut-out's shape within the side, and its look: a cut-out of two halves, red
// over blue, stays red over blue at any size, thin strips included.
TEST(ThumbTest, KeepsTheShapeAndTheLookOfTheCutOut) {
  const struct {
    cv::Size cut, thumb;
  } cases[] = {
      {{3053, 2644}, {128, 111}}, {{2644, 3053}, {111, 128}}, {{4000, 3}, {128, 1}},
      {{3, 4000}, {1, 128}},      {{600, 40}, {128, 9}},      {{100, 60}, {100, 60}},
  };
  for (const auto& c : cases) {
    cv::Mat cut(c.cut, CV_8UC3, cv::Scalar(0, 0, 255));
    cut(cv::Rect(0, c.cut.height / 2, c.cut.width, c.cut.height - c.cut.height / 2))
        .setTo(cv::Scalar(255, 0, 0));
    std::string jpeg = ThumbJpeg(cut, 128);
    cv::Mat thumb = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    ASSERT_EQ(thumb.size(), c.thumb) << c.cut;
    if (c.thumb.height < 8) continue;  // too thin for halves of their own
    cv::Scalar top = cv::mean(thumb(cv::Rect(0, 0, thumb.cols, thumb.rows / 4)));
    cv::Scalar bottom = cv::mean(thumb(cv::Rect(0, thumb.rows * 3 / 4, thumb.cols, thumb.rows / 4)));
    EXPECT_GT(top[2], 200) << c.cut;
    EXPECT_LT(top[0], 60) << c.cut;
    EXPECT_GT(bottom[0], 200) << c.cut;
    EXPECT_LT(bottom[2], 60) << c.cut;
  }
}

}  // namespace
}  // namespace outcrop
