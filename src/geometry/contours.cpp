/*
 * Finds contours in binary images, orders them by area and turns a chosen one into a cut of the
 * picture. The steps feed each other: FindContours fills a list, RankContours points into it,
 * SelectByRank picks an entry, MinAreaBox boxes it, DealRect clamps the box to SizeList's result
 * and CutRegion takes the view. ForEachOuterContour stands apart and streams outlines through a
 * callback. Nothing is shared between calls.
 */
#include "geometry/contours.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>
#include <stdexcept>
#include <string>

namespace outcrop {
namespace {

int Round(float v) { return static_cast<int>(std::lroundf(v)); }

bool PointBefore(const cv::Point& a, const cv::Point& b) {
  return a.y != b.y ? a.y < b.y : a.x < b.x;
}

// Area decides first; only a tie compares points, so two boxes of area 12 starting at (0, 0) and
// (20, 0) rank in that order.
bool RanksBefore(const PointsVectorArea& a, const PointsVectorArea& b) {
  if (a.Area != b.Area) return a.Area > b.Area;
  const Contour &pa = *a.PointsVector, &pb = *b.PointsVector;
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end(), PointBefore);
}

}  // namespace

std::vector<Contour> FindContours(const cv::Mat& binary) {
  std::vector<Contour> contours;
  cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

void ForEachOuterContour(const cv::Mat& binary, const std::function<void(Contour&)>& each) {
  CV_Assert(binary.type() == CV_8UC1);
  // The scanner clears the image's edge and writes into it: a copy with an empty edge around it
  // keeps the edge's pixels and the caller's image, as findContours does.
  cv::Mat framed;
  // BORDER_ISOLATED matters when binary is a view into a larger image: without it the frame would
  // be filled from the neighbouring pixels instead of zeros.
  cv::copyMakeBorder(binary, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
                     cv::Scalar(0));
  CvMat image = cvMat(framed);
  cv::MemStorage storage(cvCreateMemStorage());
  // Declared after framed and storage, so it is destroyed before them, and the scan also ends when
  // the callback throws.
  struct Scanner {
    CvContourScanner s = nullptr;
    ~Scanner() {
      if (s) cvEndFindContours(&s);
    }
  } scanner;
  // The offset of -1 takes the frame off again: pixel (0, 0) sits at (1, 1) in framed and is
  // reported as (0, 0).
  scanner.s = cvStartFindContours(&image, storage, sizeof(CvContour), CV_RETR_EXTERNAL,
                                  CV_CHAIN_APPROX_SIMPLE, cvPoint(-1, -1));
  Contour outline;
  while (CvSeq* seq = cvFindNextContour(scanner.s)) {
    outline.resize(static_cast<size_t>(seq->total));
    // The points must be copied out before the substitution below gives up the sequence's storage.
    if (!outline.empty()) cvCvtSeqToArray(seq, outline.data(), CV_WHOLE_SEQ);
    // Given up at once, the outline's storage is taken again by the next one.
    cvSubstituteContour(scanner.s, nullptr);
    each(outline);
  }
}

ArrSortArea RankContours(const std::vector<Contour>& contours) {
  ArrSortArea ranked;
  ranked.entries.reserve(contours.size());
  for (const auto& c : contours) ranked.entries.push_back({&c, cv::contourArea(c, false)});
  std::sort(ranked.entries.begin(), ranked.entries.end(), RanksBefore);
  return ranked;
}

const Contour& SelectByRank(const ArrSortArea& ranked, int64_t rank) {
  if (rank < 0 || static_cast<uint64_t>(rank) >= ranked.Len())
    throw std::out_of_range("contour rank " + std::to_string(rank) + " out of range [0, " +
                            std::to_string(ranked.Len()) + ")");
  return *ranked.entries[static_cast<size_t>(rank)].PointsVector;
}

RotatedBox MinAreaBox(const Contour& contour) {
  cv::RotatedRect r = cv::minAreaRect(contour);
  RotatedBox box;
  cv::Point2f corners[4];
  r.points(corners);
  for (const auto& p : corners) box.Points.emplace_back(Round(p.x), Round(p.y));
  cv::Rect b = r.boundingRect();
  // Max is exclusive: a corner at x = 64 gives 65.
  cv::Point min(b.x, b.y), max(b.x + b.width, b.y + b.height);
  if (max.x < min.x) std::swap(min.x, max.x);
  if (max.y < min.y) std::swap(min.y, max.y);
  box.BoundingRect = {min, max};
  box.Center = {Round(r.center.x), Round(r.center.y)};
  box.Width = Round(r.size.width);
  box.Height = Round(r.size.height);
  box.Angle = static_cast<double>(r.angle);
  return box;
}

// With max = {30, 45}, a box from (50, 10) to (60, 20) becomes (50, 10) to (45, 20); CutRegion
// then gets a width of -5, which OpenCV refuses.
Rectangle DealRect(const Rectangle& rect, const std::vector<int>& max) {
  if (max.size() < 2) throw std::out_of_range("image size list has no rows and columns");
  Rectangle out = rect;
  if (rect.Min.x < 0) out.Min.x = 0;
  if (rect.Min.y < 0) out.Min.y = 0;
  if (rect.Max.x > max[1]) out.Max.x = max[1];
  if (rect.Max.y > max[0]) out.Max.y = max[0];
  return out;
}

std::vector<int> SizeList(const cv::Mat& image) {
  if (image.empty()) return {};
  return {image.rows, image.cols};
}

cv::Mat CutRegion(const cv::Mat& image, const Rectangle& rect) {
  cv::Rect r(rect.Min.x, rect.Min.y, rect.Max.x - rect.Min.x, rect.Max.y - rect.Min.y);
  return cv::Mat(image, r);
}

}  // namespace outcrop
