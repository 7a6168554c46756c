/*
 * Works out the whole factor by which a large picture is shrunk, makes that copy, and carries
 * boxes and outlines between picture sizes. Factor serves both AnalysisSize and MakeAnalysis, so
 * the size announced and the size made agree. Boxes end one past their last pixel while outline
 * points are pixels themselves, so the two are scaled and clamped differently.
 */
#include "detect/analysis.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace outcrop {

// A whole factor: area averaging by a whole factor is both exact and fast.
int Factor(cv::Size full) {
  double area = static_cast<double>(full.width) * full.height;
  if (area <= kAnalysisPixels) return 1;
  // Rounding up keeps the copy within the limit: 4000 x 3000 is 12 million pixels, the root of 12
  // is 3.46, so k is 4 and the copy 1000 x 750.
  return static_cast<int>(std::ceil(std::sqrt(area / kAnalysisPixels)));
}

cv::Size AnalysisSize(cv::Size full) {
  int k = Factor(full);
  return {std::max(1, full.width / k), std::max(1, full.height / k)};
}

Analysis MakeAnalysis(const cv::Mat& colour) {
  Analysis a;
  a.full = colour.size();
  int k = Factor(a.full);
  if (k == 1) {
    a.colour = colour;
  } else {
    // The whole blocks only: a last partial row or column of the picture is left out, and the
    // scale between the copy and the picture is exactly k.
    cv::Mat whole = colour(cv::Rect(0, 0, a.full.width / k * k, a.full.height / k * k));
    cv::resize(whole, a.colour, AnalysisSize(a.full), 0, 0, cv::INTER_AREA);
  }
  return a;
}

cv::Mat AtMostSide(const cv::Mat& picture, int side) {
  double scale = std::min(1.0, side / static_cast<double>(std::max(picture.cols, picture.rows)));
  if (scale >= 1) return picture;
  cv::Mat small;
  cv::resize(picture, small, cv::Size(), scale, scale, cv::INTER_AREA);
  return small;
}

namespace {

int Clamp(int v, int hi) { return std::clamp(v, 0, hi); }

}  // namespace

Rectangle ScaleBox(const Rectangle& r, cv::Size from, cv::Size to) {
  double sx = static_cast<double>(to.width) / from.width;
  double sy = static_cast<double>(to.height) / from.height;
  // Shrinking by 4, a side from 41 to 43 becomes floor(10.25) to ceil(10.75), that is 10 to 11.
  // Max may equal the frame's size.
  return {{Clamp(static_cast<int>(std::floor(r.Min.x * sx)), to.width),
           Clamp(static_cast<int>(std::floor(r.Min.y * sy)), to.height)},
          {Clamp(static_cast<int>(std::ceil(r.Max.x * sx)), to.width),
           Clamp(static_cast<int>(std::ceil(r.Max.y * sy)), to.height)}};
}

// The half goes to the pixel's centre and back: enlarging by 3, x = 10 gives 10.5 * 3 - 0.5 = 31,
// the middle of 30 to 32.
Contour ScaleOutline(const Contour& c, cv::Size from, cv::Size to) {
  double sx = static_cast<double>(to.width) / from.width;
  double sy = static_cast<double>(to.height) / from.height;
  Contour out;
  out.reserve(c.size());
  for (const cv::Point& p : c)
    out.emplace_back(std::clamp(cvRound((p.x + 0.5) * sx - 0.5), 0, to.width - 1),
                     std::clamp(cvRound((p.y + 0.5) * sy - 0.5), 0, to.height - 1));
  return out;
}

Rectangle TightBox(const Contour& c) {
  cv::Rect r = cv::boundingRect(c);
  return {{r.x, r.y}, {r.x + r.width, r.y + r.height}};
}

double BoxIoU(const Rectangle& a, const Rectangle& b) {
  auto area = [](const Rectangle& r) {
    return std::max(0.0, static_cast<double>(r.Max.x - r.Min.x)) *
           std::max(0.0, static_cast<double>(r.Max.y - r.Min.y));
  };
  Rectangle in{{std::max(a.Min.x, b.Min.x), std::max(a.Min.y, b.Min.y)},
               {std::min(a.Max.x, b.Max.x), std::min(a.Max.y, b.Max.y)}};
  double i = (in.Max.x > in.Min.x && in.Max.y > in.Min.y) ? area(in) : 0;
  double u = area(a) + area(b) - i;
  // Two empty boxes have no union; they give 0 instead of 0 / 0.
  return u > 0 ? i / u : 0;
}

}  // namespace outcrop
