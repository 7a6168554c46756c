#include "geometry/contours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace outcrop {
namespace {

// An axis-aligned rectangle through its corner points; its polygon area is w * h.
Contour Box(int x, int y, int w, int h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }

TEST(RankContours, OrdersByAreaLargestFirstAndChecksTheRank) {
  std::vector<Contour> contours{Box(0, 0, 5, 1), Box(10, 10, 5, 8), Box(30, 0, 3, 4)};
  ArrSortArea ranked = RankContours(contours);
  ASSERT_EQ(ranked.Len(), 3u);
  EXPECT_EQ(ranked.entries[0].Area, 40);
  EXPECT_EQ(ranked.entries[1].Area, 12);
  EXPECT_EQ(ranked.entries[2].Area, 5);
  // Entries refer into the list rather than holding copies.
  EXPECT_EQ(ranked.entries[0].PointsVector, &contours[1]);

  // The largest box stands second in the list, so rank 0 must give contours[1]. The failing ranks
  // are the first one past the end and two negative ones, down to the smallest int64_t.
  struct Case {
    int64_t rank;
    const Contour* selected;  // nullptr: out of range
  } cases[] = {{0, &contours[1]}, {1, &contours[2]}, {2, &contours[0]},
               {3, nullptr},      {-1, nullptr},     {INT64_MIN, nullptr}};
  for (const auto& c : cases) {
    if (c.selected)
      EXPECT_EQ(&SelectByRank(ranked, c.rank), c.selected) << c.rank;
    else
      EXPECT_THROW(SelectByRank(ranked, c.rank), std::out_of_range) << c.rank;
  }
}

TEST(RankContours, PolygonAreaAndEmptyList) {
  // Reversed orientation still counts positive; one point or a line has no area.
  std::vector<Contour> contours{{{0, 0}}, {{0, 0}, {9, 0}}, {{0, 4}, {4, 4}, {4, 0}, {0, 0}}};
  // The last contour is a 4 by 4 square listed the other way round; contourArea with oriented =
  // false returns its magnitude, 16. The point and the line both give 0, and Less is strict, so
  // neither comes before the other.
  ArrSortArea ranked = RankContours(contours);
  EXPECT_EQ(ranked.entries[0].Area, 16);
  EXPECT_EQ(ranked.entries[1].Area, 0);
  EXPECT_EQ(ranked.entries[2].Area, 0);
  EXPECT_TRUE(ranked.Less(0, 1));
  EXPECT_FALSE(ranked.Less(1, 2));

  ArrSortArea none = RankContours({});
  EXPECT_EQ(none.Len(), 0u);
  EXPECT_THROW(SelectByRank(none, 0), std::out_of_range);
}

// The ring's hole has a boundary of its own, which must be ranked like an outer one, with a
// smaller area.
TEST(RankContours, RingGivesOuterThenHoleBoundary) {
  cv::Mat ring(50, 50, CV_8UC1, cv::Scalar(0));
  cv::rectangle(ring, cv::Rect(10, 10, 20, 20), cv::Scalar(255), cv::FILLED);
  cv::rectangle(ring, cv::Rect(15, 15, 10, 10), cv::Scalar(0), cv::FILLED);
  std::vector<Contour> contours;
  cv::findContours(ring, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  ASSERT_EQ(contours.size(), 2u);
  ArrSortArea ranked = RankContours(contours);
  // The filled square covers pixels 10 to 29, and the contour joins pixel centres, so its side is
  // 29 - 10 = 19 and its area 361, not 400.
  EXPECT_EQ(ranked.entries[0].Area, 19 * 19);  // through the centres of the outer pixels
  EXPECT_GT(ranked.entries[1].Area, 0);
  EXPECT_LT(ranked.entries[1].Area, ranked.entries[0].Area);
  EXPECT_EQ(cv::boundingRect(SelectByRank(ranked, 0)), cv::Rect(10, 10, 20, 20));
  // A hole's boundary runs over the ring's own pixels next to the hole, so its box is a little
  // larger than the 10 by 10 hole. Intersecting it with a rectangle tests containment: the result
  // equals whichever one lies inside the other.
  cv::Rect hole = cv::boundingRect(SelectByRank(ranked, 1));
  EXPECT_EQ(hole & cv::Rect(15, 15, 10, 10), cv::Rect(15, 15, 10, 10))
      << "hole boundary encloses the hole";
  EXPECT_EQ(hole & cv::Rect(11, 11, 18, 18), hole) << "and lies inside the outer boundary";
}

TEST(RankContours, EqualAreasRankAlikeInAnyListOrder) {
  // Three boxes of area 12 and one of 40: every rank names the same box whichever way round the
  // list comes.
  std::vector<Contour> list{Box(20, 0, 3, 4), Box(0, 5, 4, 3), Box(0, 0, 6, 2), Box(9, 9, 5, 8)};
  std::vector<Contour> reversed(list.rbegin(), list.rend());
  // Both lists hold their own vectors, so the ranks are compared by content; the addresses would
  // differ even when the ranking is right.
  ArrSortArea a = RankContours(list), b = RankContours(reversed);
  for (int64_t rank = 0; rank < 4; ++rank)
    EXPECT_EQ(SelectByRank(a, rank), SelectByRank(b, rank)) << rank;
  // Rank 0 is the box of area 40. Among the three of area 12 the first points decide: (0, 0) comes
  // before (20, 0) by column and before (0, 5) by row.
  EXPECT_EQ(SelectByRank(a, 1), Box(0, 0, 6, 2)) << "the first in reading order";
}

// Binary images of specks, holes in holes and runs of equal areas: random pixels at several
// densities, and thresholded blurred noise (light paper's grain).
std::vector<cv::Mat> SpeckledImages() {
  // The fixed seed makes the images the same on each run, so a failing rank can be reproduced.
  cv::RNG rng(20261214);
  std::vector<cv::Mat> images;
  for (int percent : {5, 30, 50, 70, 95}) {
    cv::Mat m(97, 131, CV_8UC1);
    // The upper bound is exclusive, so the values are 0 to 99 and m < percent sets about that
    // percentage of the pixels to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 100);
    images.push_back(m < percent);
  }
  // A 1 by 1 kernel leaves the noise as it is, while 3 and 7 merge neighbouring grains into larger
  // blobs. Thresholding at the mean of 200 sets roughly half the pixels.
  for (int blur : {1, 3, 7}) {
    cv::Mat noise(240, 320, CV_8UC1);
    rng.fill(noise, cv::RNG::NORMAL, 200, 30);
    cv::GaussianBlur(noise, noise, {blur, blur}, 0);
    images.push_back(noise > 200);
  }
  return images;
}

// The contour list found without the hierarchy holds the same contours as the full tree (in
// another order), and every rank picks the same contour from either.
TEST(FindContours, SameContoursAndRanksAsTheFullTree) {
  for (const cv::Mat& image : SpeckledImages()) {
    std::vector<Contour> tree, list = FindContours(image);
    cv::findContours(image, tree, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(list.size(), tree.size());
    // Without a fair number of contours the comparison below would prove little.
    ASSERT_GT(list.size(), 10u);
    ArrSortArea from_list = RankContours(list), from_tree = RankContours(tree);
    size_t ties = 0;
    for (size_t rank = 0; rank < list.size(); ++rank) {
      ASSERT_EQ(SelectByRank(from_list, rank), SelectByRank(from_tree, rank)) << rank;
      // Counts neighbours in the ranking with the same area. Only these reach the comparison by
      // points, so an image without ties would leave that part untested.
      ties += rank > 0 && from_list.entries[rank].Area == from_list.entries[rank - 1].Area;
    }
    EXPECT_GT(ties, 0u) << "the images hold equal areas";
  }
}

// Streamed one at a time, the outermost outlines are findContours' own, in the reverse of its
// order: specks, nested rings and pixels on the image's edge alike. The caller's image is left as
// it was, and a throw from the callback ends the scan cleanly.
TEST(ForEachOuterContour, SameOutlinesAsFindContoursOneAtATime) {
  std::vector<cv::Mat> images = SpeckledImages();
  cv::Mat edges(40, 50, CV_8UC1, cv::Scalar(0));
  edges.row(0).setTo(255);
  edges.col(49).setTo(7);
  cv::rectangle(edges, cv::Rect(10, 10, 20, 20), cv::Scalar(255), 3);
  edges.at<uchar>(39, 0) = 1;
  images.push_back(edges);
  images.push_back(cv::Mat(5, 5, CV_8UC1, cv::Scalar(0)));
  for (const cv::Mat& image : images) {
    cv::Mat before = image.clone();
    std::vector<Contour> expected, streamed;
    cv::findContours(image, expected, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    ForEachOuterContour(image, [&](Contour& c) { streamed.push_back(std::move(c)); });
    std::reverse(streamed.begin(), streamed.end());
    EXPECT_EQ(streamed, expected);
    EXPECT_EQ(cv::norm(before, image, cv::NORM_INF), 0);
  }
  int seen = 0;
  EXPECT_THROW(ForEachOuterContour(images.front(),
                                   [&](Contour&) {
                                     if (++seen == 3) throw std::runtime_error("enough");
                                   }),
               std::runtime_error);
  EXPECT_EQ(seen, 3);
  EXPECT_THROW(ForEachOuterContour(cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), [](Contour&) {}),
               cv::Exception);
}

// The corners span x 10 to 64 and y 20 to 59. Max is therefore (65, 60), one past the last pixel,
// and the centre's y is 39.5.
TEST(MinAreaBox, UprightBoxPassesThroughTheContour) {
  RotatedBox box = MinAreaBox(Box(10, 20, 54, 39));
  EXPECT_EQ(box.BoundingRect, (Rectangle{{10, 20}, {65, 60}}));
  EXPECT_EQ(box.Center, cv::Point(37, 40));  // 39.5 rounds up
  // Which side OpenCV calls the width depends on the angle it reports, so the two are compared as
  // a sorted pair.
  EXPECT_EQ(std::minmax(box.Width, box.Height), std::minmax(54, 39));
  ASSERT_EQ(box.Points.size(), 4u);
  for (const cv::Point& p : Box(10, 20, 54, 39))
    EXPECT_NE(std::find(box.Points.begin(), box.Points.end(), p), box.Points.end()) << p;
}

TEST(MinAreaBox, RoundsHalvesAwayFromZero) {
  // Centre (-2.5, -2.5): floor(x + 0.5) or rounding to even would give -2.
  RotatedBox box = MinAreaBox(Box(-5, -5, 5, 5));
  EXPECT_EQ(box.Center, cv::Point(-3, -3));
  // Centre (2.5, 0.5).
  EXPECT_EQ(MinAreaBox(Box(0, 0, 5, 1)).Center, cv::Point(3, 1));
}

TEST(MinAreaBox, RotatedContourKeepsItsCornersAndBoxCoversThem) {
  // The smallest rectangle round this shape is the shape itself, with area 50; an upright one
  // would have 100.
  Contour diamond{{0, 5}, {5, 0}, {10, 5}, {5, 10}};
  RotatedBox box = MinAreaBox(diamond);
  ASSERT_EQ(box.Points.size(), 4u);
  for (const cv::Point& p : diamond)
    EXPECT_NE(std::find(box.Points.begin(), box.Points.end(), p), box.Points.end()) << p;
  EXPECT_EQ(box.Center, cv::Point(5, 5));
  EXPECT_NE(box.Angle, 0) << "a diamond is a rotated rectangle";
}

TEST(MinAreaBox, BoundingRectMinNeverExceedsMax) {
  const Contour contours[] = {
      {{7, 7}},                                  // one point
      {{3, 9}, {3, 2}},                          // a vertical line
      {{-20, -4}, {-3, -30}},                    // negative coordinates
      {{0, 5}, {5, 0}, {10, 5}, {5, 10}},        // rotated
      {{100, 3}, {2, 60}, {37, 91}, {90, 80}},   // irregular
      {{-1000000, 5}, {1000000, -7}, {0, 900}},  // large
  };
  for (const auto& contour : contours) {
    Rectangle r = MinAreaBox(contour).BoundingRect;
    EXPECT_LE(r.Min.x, r.Max.x);
    EXPECT_LE(r.Min.y, r.Max.y);
    // contains leaves out the right and bottom edges, so this also proves that Max is exclusive:
    // the single point (7, 7) needs a box at least one pixel wide and high.
    for (const cv::Point& p : contour) EXPECT_TRUE(cv::Rect(r.Min, r.Max).contains(p)) << p;
  }
}

// The third case ends exactly at 45 columns and 30 rows and must pass unchanged, since an
// exclusive Max may equal the size.
TEST(DealRect, ClampsOnlyTheFourBoundsAndNeverReorders) {
  const std::vector<int> size{30, 45};  // 30 rows, 45 columns
  struct Case {
    Rectangle in, out;
  } cases[] = {
      {{{-3, -2}, {50, 40}}, {{0, 0}, {45, 30}}},
      {{{5, 6}, {40, 25}}, {{5, 6}, {40, 25}}},
      {{{0, 0}, {45, 30}}, {{0, 0}, {45, 30}}},
      {{{50, 10}, {60, 20}}, {{50, 10}, {45, 20}}},  // Min stays beyond the columns
      {{{10, 40}, {20, 50}}, {{10, 40}, {20, 30}}},  // and beyond the rows
      {{{-9, -9}, {-2, -1}}, {{0, 0}, {-2, -1}}},    // Max is never raised
      {{}, {}},
  };
  for (const auto& c : cases) {
    Rectangle got = DealRect(c.in, size);
    EXPECT_EQ(got, c.out) << c.in.Min << c.in.Max << " -> " << got.Min << got.Max;
  }
}

// SizeList gives an empty list for an empty matrix, so clamping to such an image throws instead of
// reading entries that are not there.
TEST(DealRect, NeedsRowsAndColumns) {
  EXPECT_THROW(DealRect({}, {}), std::out_of_range);
  EXPECT_THROW(DealRect({}, {30}), std::out_of_range);
  EXPECT_TRUE(SizeList(cv::Mat()).empty());
  EXPECT_EQ(SizeList(cv::Mat(30, 45, CV_8UC3)), (std::vector<int>{30, 45}));
}

TEST(CutRegion, IsAViewOnTheParentsPixels) {
  cv::Mat image(30, 45, CV_8UC3, cv::Scalar(1, 2, 3));

  cv::Mat whole = CutRegion(image, {{0, 0}, {45, 30}});
  EXPECT_EQ(whole.size(), image.size());
  // Equal data pointers show that not even a cut of the full image copies pixels.
  EXPECT_EQ(whole.data, image.data);

  cv::Mat part = CutRegion(image, {{4, 7}, {14, 12}});
  EXPECT_EQ(part.size(), cv::Size(10, 5));
  EXPECT_EQ(part.type(), CV_8UC3);
  // at takes the row first: row 2, column 3 of the part is row 9, column 7 of the image, as the
  // part starts at x = 4, y = 7.
  part.at<cv::Vec3b>(2, 3) = {9, 8, 7};
  EXPECT_EQ(image.at<cv::Vec3b>(7 + 2, 4 + 3), cv::Vec3b(9, 8, 7));
  // The other direction, at the part's last pixel: row 11 - 7 = 4, column 13 - 4 = 9.
  image.at<cv::Vec3b>(11, 13) = {5, 5, 5};
  EXPECT_EQ(part.at<cv::Vec3b>(4, 9), cv::Vec3b(5, 5, 5));
  // reshape(1) lays the three channels side by side as single values. Only the pixel {9, 8, 7}
  // holds a 9, and it holds just one.
  EXPECT_EQ(cv::countNonZero(image.reshape(1) == 9), 1) << "only the one pixel changed";
}

TEST(CutRegion, RefusesARectangleOutsideOrInverted) {
  cv::Mat image(30, 45, CV_8UC1);
  // The first rectangle has a width of 45 - 50 = -5, the form DealRect leaves for a box beyond the
  // columns; the second ends one column past the image.
  EXPECT_THROW(CutRegion(image, {{50, 10}, {45, 20}}), cv::Exception);
  EXPECT_THROW(CutRegion(image, {{40, 0}, {46, 30}}), cv::Exception);
  EXPECT_TRUE(CutRegion(image, {{3, 3}, {3, 9}}).empty()) << "no width, no pixels";
}

}  // namespace
}  // namespace outcrop
