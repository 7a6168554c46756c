// Contour geometry shared by the interactive steps and the single-file crop: ranking contours by
// area, the minimum-area rectangle of one contour with its upright box, clamping that box to an
// image and cutting it out as a view on the image's pixels. Pure functions on OpenCV data.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace outcrop {

using Contour = std::vector<cv::Point>;

// Integer corners: Min lies inside, Max is one past the last column and row.
struct Rectangle {
  cv::Point Min;
  cv::Point Max;
  bool operator==(const Rectangle&) const = default;
};

// One contour of a contour list with its absolute polygon area. Valid while the list lives.
struct PointsVectorArea {
  const Contour* PointsVector = nullptr;
  double Area = 0;
};

// Contours ordered from the largest area to the smallest.
struct ArrSortArea {
  std::vector<PointsVectorArea> entries;

  size_t Len() const { return entries.size(); }
  bool Less(size_t i, size_t j) const { return entries[i].Area > entries[j].Area; }
  void Swap(size_t i, size_t j) { std::swap(entries[i], entries[j]); }
};

// The minimum-area rectangle of a contour; steps use only BoundingRect.
struct RotatedBox {
  std::vector<cv::Point> Points;  // four corners in OpenCV's order, rounded half away from zero
  Rectangle BoundingRect;         // upright integer box, Min <= Max on both axes
  cv::Point Center;
  int Width = 0;
  int Height = 0;
  double Angle = 0;
};

// Every contour of a binary image, outer borders and holes of every nesting level alike. No
// hierarchy is built: the ranking needs none, and building one took minutes on a picture of many
// specks (a photo of noisy paper gives near a million). The order of the list is the finder's own;
// the ranking does not depend on it.
std::vector<Contour> FindContours(const cv::Mat& binary);

// Calls each for every outermost contour of a one-channel 8-bit image (nonzero is set), the
// outlines findContours gives with RETR_EXTERNAL and CHAIN_APPROX_SIMPLE, in the reverse of its
// order (top to bottom as the scan meets them). Only one outline is held at a time, so a picture of
// a million specks costs its own copy and not a million outlines. The outline passed may be moved
// from. Throws cv::Exception for another image type, and what each throws.
void ForEachOuterContour(const cv::Mat& binary, const std::function<void(Contour&)>& each);

// Pairs each contour with contourArea(contour, false) and sorts by descending area. Equal areas are
// ordered by the contours' points (row, then column, point after point), so that a rank picks the
// same contour whatever order the list came in. The list must outlive the result.
ArrSortArea RankContours(const std::vector<Contour>& contours);

// The contour at that rank; throws std::out_of_range unless 0 <= rank < Len().
const Contour& SelectByRank(const ArrSortArea& ranked, int64_t rank);

RotatedBox MinAreaBox(const Contour& contour);

// Clamps rect to an image of size max = {rows, columns}: Min up to 0, Max down to the size; never
// reorders. Throws std::out_of_range when max has fewer than two entries (an empty image).
Rectangle DealRect(const Rectangle& rect, const std::vector<int>& max);

// The image's size list: rows, then columns; empty for an empty matrix.
std::vector<int> SizeList(const cv::Mat& image);

// The part of image that rect covers, sharing its pixels. OpenCV refuses (throws cv::Exception)
// a rectangle that does not lie inside the image with Min <= Max.
cv::Mat CutRegion(const cv::Mat& image, const Rectangle& rect);

}  // namespace outcrop
