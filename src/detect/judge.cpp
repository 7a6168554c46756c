#include "detect/judge.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/analysis.h"
#include "detect/ground.h"

namespace outcrop {
namespace {

constexpr double kUnlikeGround = 4.5;  // noise units from which a pixel counts as not ground

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double Area(const Rectangle& r) {
  return std::max(0, r.Max.x - r.Min.x) * static_cast<double>(std::max(0, r.Max.y - r.Min.y));
}

// Points of the outline within a pixel or two of the frame's edge, as a share of all.
double FrameContact(const Contour& c, cv::Size size) {
  if (c.empty()) return 1;
  int edge = std::max(1, std::min(size.width, size.height) / 300);
  size_t on = 0;
  for (const cv::Point& p : c)
    if (p.x < edge || p.y < edge || p.x >= size.width - edge || p.y >= size.height - edge) ++on;
  return static_cast<double>(on) / c.size();
}

// The mean distance, and the share above level, of the band around box (clipped to the frame).
void Band(const Evidence& e, const Rectangle& box, double& mean, double& hot) {
  int w = box.Max.x - box.Min.x, h = box.Max.y - box.Min.y;
  int pad = std::max(3, static_cast<int>(0.04 * std::max(w, h)));
  cv::Rect frame(0, 0, e.distance.cols, e.distance.rows);
  cv::Rect inner(box.Min.x, box.Min.y, w, h);
  cv::Rect outer = cv::Rect(box.Min.x - pad, box.Min.y - pad, w + 2 * pad, h + 2 * pad) & frame;
  double sum = 0, n = 0, above = 0;
  for (int y = outer.y; y < outer.y + outer.height; ++y) {
    const uchar* row = e.distance.ptr<uchar>(y);
    for (int x = outer.x; x < outer.x + outer.width; ++x) {
      if (inner.contains({x, y})) continue;
      sum += row[x];
      above += row[x] > e.level;
      ++n;
    }
  }
  mean = n > 0 ? sum / n : 0;
  hot = n > 0 ? above / n : 0;  // no band at all: the box is the frame, judged by its share
}

// The mean distance inside the outline, and the share of its inside that is unlike the ground
// (low when the outline took in a shadow or a stretch of ground).
void Inside(const Evidence& e, const Contour& outline, const Rectangle& box, double& mean,
            double& pure, double& agreement) {
  mean = pure = agreement = 0;
  cv::Rect r = cv::Rect(box.Min.x, box.Min.y, box.Max.x - box.Min.x, box.Max.y - box.Min.y) &
               cv::Rect(0, 0, e.distance.cols, e.distance.rows);
  if (r.area() <= 0) return;
  cv::Mat mask = cv::Mat::zeros(r.size(), CV_8UC1);
  std::vector<Contour> fill{outline};
  cv::drawContours(mask, fill, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                   cv::Point(-r.x, -r.y));
  int n = cv::countNonZero(mask);
  if (n == 0) return;
  mean = cv::mean(e.distance(r), mask)[0];
  cv::Mat unlike = e.distance(r) > e.level;
  unlike &= mask;
  pure = static_cast<double>(cv::countNonZero(unlike)) / n;
  // The box of what is unlike the ground inside the outline: an outline that took in a shadow
  // or ground has a box larger than that.
  cv::Rect core = cv::boundingRect(unlike);
  agreement = BoxIoU(box, {{r.x + core.x, r.y + core.y},
                           {r.x + core.x + core.width, r.y + core.y + core.height}});
}

}  // namespace

Evidence MakeEvidence(const cv::Mat& small_colour) {
  Evidence e;
  e.distance = GroundDistance(small_colour, &e.look);
  e.level = GroundLevel(kUnlikeGround);
  return e;
}

Judgement JudgeCut(const Evidence& e, const Contour& outline, const Rectangle& box) {
  Judgement j;
  cv::Size size = e.distance.size();
  j.share = Area(box) / (static_cast<double>(size.width) * size.height);
  j.whole_frame = j.share >= kWholeShare;
  j.speck = j.share < kSpeckShare;
  if (j.whole_frame || j.speck || outline.size() < 3) return j;
  j.frame_contact = FrameContact(outline, size);
  double band_mean = 0;
  Band(e, box, band_mean, j.spill);
  double inside = 0;
  Inside(e, outline, box, inside, j.purity, j.agreement);
  j.contrast = (inside - band_mean) / 255;
  double area = std::abs(cv::contourArea(outline));
  std::vector<cv::Point> hull;
  cv::convexHull(outline, hull);
  double hull_area = std::abs(cv::contourArea(hull));
  j.solidity = hull_area > 0 ? area / hull_area : 0;
  double size_fit = j.share < 0.01 ? Clamp01(j.share / 0.01) : j.share > 0.7 ? Clamp01((0.98 - j.share) / 0.28) : 1;
  double contact = Clamp01(1 - 6 * j.frame_contact);
  double complete = Clamp01(1 - 2.5 * j.spill);
  double contrast = Clamp01(j.contrast / 0.25);
  double compact = Clamp01(0.4 + j.solidity);
  double pure = Clamp01((j.purity - 0.4) / 0.5) * Clamp01((j.agreement - 0.55) / 0.4);
  j.score = size_fit * contact * complete * compact * pure * std::sqrt(contrast);
  return j;
}

}  // namespace outcrop
