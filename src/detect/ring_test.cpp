// The border ring's statistics: which pixels the ring holds, and the robust figures taken of it.
#include "detect/ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace outcrop {
namespace {

TEST(Ring, HoldsTheBandAlongEveryEdgeAndNothingInside) {
  const cv::Size size(40, 30);
  const int width = 3;
  std::vector<cv::Point> points = RingPoints(size, width, 1);
  cv::Mat mask = RingMask(size, width);
  EXPECT_EQ(static_cast<int>(points.size()), cv::countNonZero(mask));
  EXPECT_EQ(points.size(), static_cast<size_t>(40 * 30 - (40 - 6) * (30 - 6)));
  for (const cv::Point& p : points) EXPECT_EQ(mask.at<uchar>(p), 255) << p;
  // Sampled every other pixel along both axes: the same band, a quarter of it.
  std::vector<cv::Point> sampled = RingPoints(size, width, 2);
  for (const cv::Point& p : sampled) {
    EXPECT_EQ(p.x % 2 + p.y % 2, 0) << p;
    EXPECT_EQ(mask.at<uchar>(p), 255) << p;
  }
  // A picture no wider than two rings is all ring.
  EXPECT_EQ(cv::countNonZero(RingMask({5, 30}, width)), 5 * 30);
}

TEST(Ring, MedianQuantileAndSpreadAreRobustToAFewOutliers) {
  std::vector<double> v{5, 1, 4, 2, 3, 1000, -1000};
  EXPECT_EQ(Median(v), 3);
  std::vector<double> q{0, 10, 20, 30, 40};
  EXPECT_EQ(Quantile(q, 0.75), 30);
  std::vector<double> none;
  EXPECT_EQ(Median(none), 0);
  // Distances 1 of a normal-like sample: the spread is the median's 1.4826, never below the floor.
  std::vector<double> d{1, 1, 1, 50};
  EXPECT_DOUBLE_EQ(Spread(d, 0.5), kMadToSigma);
  std::vector<double> zero{0, 0, 0};
  EXPECT_EQ(Spread(zero, 0.5), 0.5);
}

TEST(Ring, KernelsAndBlursFollowTheShorterSide) {
  EXPECT_EQ(OddKernel({1000, 600}, 100), 7);   // 6, made odd
  EXPECT_EQ(OddKernel({1000, 700}, 100), 7);
  EXPECT_EQ(OddKernel({100, 100}, 100), 3);    // never below 3
  EXPECT_DOUBLE_EQ(BlurSigma({4000, 2000}, 400), 5);
  EXPECT_DOUBLE_EQ(BlurSigma({100, 100}, 400), 1);
  RingParams p;
  EXPECT_EQ(RingWidth({1000, 500}, p), 15);
  EXPECT_EQ(RingWidth({20, 20}, p), p.least_width);
}

}  // namespace
}  // namespace outcrop
