#include "crop/chain.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace outcrop {
namespace {

// Black, with many small shapes of few sizes, so that most areas are shared by several contours
// (the specks a noisy threshold leaves), a few larger ones, and a ring whose hole is a contour too.
cv::Mat ManyTies() {
  cv::Mat binary(120, 160, CV_8UC1, cv::Scalar(0));
  // A fixed seed draws the same picture on every run, so a failing rank can be reproduced.
  cv::RNG rng(7);
  // The upper bound of uniform is exclusive, so sides are 1 to 3 pixels. Corners lie on a grid of
  // 4, which leaves at least one black pixel between shapes in neighbouring cells.
  for (int k = 0; k < 220; ++k) {
    int w = 1 + rng.uniform(0, 3), h = 1 + rng.uniform(0, 3);
    int x = 2 + 4 * rng.uniform(0, 38), y = 2 + 4 * rng.uniform(0, 28);
    binary(cv::Rect(x, y, std::min(w, 3), std::min(h, 3))).setTo(255);
  }
  cv::rectangle(binary, cv::Rect(20, 20, 30, 30), cv::Scalar(255), cv::FILLED);
  cv::rectangle(binary, cv::Rect(90, 40, 30, 30), cv::Scalar(255), cv::FILLED);  // same area
  cv::rectangle(binary, cv::Rect(60, 70, 40, 40), cv::Scalar(255), 3);
  cv::rectangle(binary, cv::Rect(0, 0, 6, 9), cv::Scalar(255), cv::FILLED);  // against the edges
  // Fills columns 150 to 159 and rows 100 to 119, up to the right and bottom edges, where RunChain
  // depends on its added frame of zeros.
  cv::rectangle(binary, cv::Rect(150, 100, 10, 20), cv::Scalar(255), cv::FILLED);
  return binary;
}

// What the whole ranking says about rank: its contour, or the text of its refusal.
std::string WholeRanking(const std::vector<Contour>& all, int64_t rank, Contour& contour) {
  // An empty return means that contour was filled; a refusal leaves it unchanged.
  try {
    contour = SelectByRank(RankContours(all), rank);
    return "";
  } catch (const std::out_of_range& e) {
    return e.what();
  }
}

TEST(Chain, ARankPicksWhatTheWholeRankingPicksTiesIncluded) {
  cv::Mat binary = ManyTies();
  std::vector<Contour> all = FindContours(binary);
  ASSERT_GT(all.size(), 100u);
  // Goes past both ends: with 150 contours, ranks -2 to 151 are tried and 0 to 149 exist.
  for (int64_t rank = -2; rank < static_cast<int64_t>(all.size()) + 2; ++rank) {
    Contour expected;
    std::string refusal = WholeRanking(all, rank, expected);
    if (refusal.empty()) {
      EXPECT_EQ(ContourByRank(binary, rank), expected) << "rank " << rank;
    } else {
      try {
        ContourByRank(binary, rank);
        ADD_FAILURE() << "rank " << rank << " was not refused";
      } catch (const std::out_of_range& e) {
        // The refusal names how many contours there are, so the text matches only if the whole
        // list was ranked, not a part of it.
        EXPECT_EQ(std::string(e.what()), refusal);
      }
    }
  }
}

TEST(Chain, TheLargestOutlinesComeInTheWholeRankingsOrder) {
  cv::Mat binary = ManyTies();
  std::vector<Contour> all = FindContours(binary);
  ArrSortArea ranked = RankContours(all);
  for (size_t n : {size_t{1}, size_t{2}, size_t{5}, size_t{40}, all.size(), all.size() + 3,
                   size_t{0}}) {
    std::vector<Contour> outlines = OutlinesByArea(binary, n);
    size_t expected = n == 0 ? all.size() : std::min(n, all.size());
    // Stops the test on a wrong length, because the loop below indexes outlines up to expected.
    ASSERT_EQ(outlines.size(), expected) << "n " << n;
    for (size_t i = 0; i < expected; ++i)
      EXPECT_EQ(outlines[i], *ranked.entries[i].PointsVector) << "n " << n << ", entry " << i;
  }
}

// A cap keeps the first objects of the whole reading order, with the count of them all, whether
// the mask is the picture's size or a small copy's; a cap past the count changes nothing.
TEST(Chain, ACapKeepsTheFirstObjectsInReadingOrderAndCountsThemAll) {
  cv::Mat binary = ManyTies();
  for (cv::Size full : {binary.size(), cv::Size(binary.cols * 3, binary.rows * 3)}) {
    size_t total = 0;
    std::vector<Found> all = FindAll(binary, full, 0, CurrentTuning(), SIZE_MAX, &total);
    ASSERT_GT(all.size(), 50u);
    EXPECT_EQ(total, all.size());
    for (size_t most : {size_t{1}, size_t{7}, all.size() - 1, all.size(), all.size() + 5}) {
      size_t counted = 0;
      std::vector<Found> first = FindAll(binary, full, 0, CurrentTuning(), most, &counted);
      EXPECT_EQ(counted, all.size()) << most;
      ASSERT_EQ(first.size(), std::min(most, all.size())) << most;
      for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].outline, all[i].outline) << most << ", object " << i;
        EXPECT_EQ(first[i].tight, all[i].tight) << most << ", object " << i;
        EXPECT_EQ(first[i].row, all[i].row) << most << ", object " << i;
      }
    }
  }
}

TEST(Chain, TheWholeChainCutsWhatTheStepsCutAtEveryRank) {
  cv::Mat binary = ManyTies();
  cv::Mat colour;
  cv::cvtColor(binary, colour, cv::COLOR_GRAY2BGR);
  // White saturates at 255 and black becomes a gray of about 23, so a threshold of 127 still
  // separates them.
  colour += cv::Scalar(0, 40, 0);  // so that inverted thresholds find contours too
  size_t count = FindContours(binary).size();
  for (int type : {cv::THRESH_BINARY, cv::THRESH_BINARY_INV}) {
    StepConfig config;
    config.Threshold = {127, 255, type};
    // One stage buffer serves every run, so pixels left by an earlier rank or type must not affect
    // the next.
    cv::Mat gray, thresholded, stage;
    ToGray(colour, gray);
    ToBinary(gray, config.Threshold, thresholded);
    for (int64_t rank : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{50}, int64_t(count) - 1}) {
      config.ContourIndex = rank;
      cv::Mat expected = CutBox(colour, MinAreaBox(ContourByRank(thresholded, rank)));
      cv::Mat cut = RunChain(colour, config, stage);
      EXPECT_EQ(cut.size(), expected.size()) << "type " << type << ", rank " << rank;
      // Both cuts share colour's pixels, so equal sizes and start addresses mean the same
      // rectangle. A copy with equal pixels would fail here.
      EXPECT_EQ(cut.data, expected.data) << "type " << type << ", rank " << rank;
    }
    // More than the picture's 19200 pixels, so no contour can have this rank.
    config.ContourIndex = 100000;
    EXPECT_THROW(RunChain(colour, config, stage), std::out_of_range);
  }
}

}  // namespace
}  // namespace outcrop
