// A picture's small copy, on which the detectors look for the object and candidate cut-outs are
// judged: at most about one million pixels, whatever the picture's own size, so that looking
// costs about the same on a 2 MP and a 48 MP photo.
#pragma once

#include <opencv2/core.hpp>

#include "geometry/contours.h"

namespace outcrop {

constexpr double kAnalysisPixels = 1'000'000;

struct Analysis {
  cv::Mat colour;  // blue-green-red, 8-bit, the whole picture scaled down (or the picture itself)
  cv::Size full;   // the picture's own size

};

// The copy of a blue-green-red picture (shared, not copied, when it is small enough already).
Analysis MakeAnalysis(const cv::Mat& colour);

// The picture scaled down (area averaging) to at most side pixels along its longer side, or the
// picture itself, shared, when it is no larger.
cv::Mat AtMostSide(const cv::Mat& picture, int side);

// The size a picture of size full is analysed at.
cv::Size AnalysisSize(cv::Size full);

// A rectangle of a picture of size from as the pixels of the same picture at size to, covering
// every pixel that the rectangle's pixels cover (rounding outwards), inside the frame.
Rectangle ScaleBox(const Rectangle& r, cv::Size from, cv::Size to);
// Outline points of a picture of size from as points of the same picture at size to, pixel
// centres kept, inside the frame.
Contour ScaleOutline(const Contour& c, cv::Size from, cv::Size to);

// The same between the small copy and the picture's own pixels.
inline Rectangle ToFull(const Analysis& a, const Rectangle& r) {
  return ScaleBox(r, a.colour.size(), a.full);
}
inline Rectangle ToSmall(const Analysis& a, const Rectangle& r) {
  return ScaleBox(r, a.full, a.colour.size());
}
inline Contour ToFull(const Analysis& a, const Contour& c) {
  return ScaleOutline(c, a.colour.size(), a.full);
}
inline Contour ToSmall(const Analysis& a, const Contour& c) {
  return ScaleOutline(c, a.full, a.colour.size());
}

// The outline's own upright box: every pixel the outline passes through, Max one past the last.
Rectangle TightBox(const Contour& c);

// Intersection over union of two rectangles; 0 when either is empty.
double BoxIoU(const Rectangle& a, const Rectangle& b);

}  // namespace outcrop
