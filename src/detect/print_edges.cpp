#include "detect/print_edges.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace outcrop {
namespace {

constexpr int kProfiles = 24;   // profiles across each side
constexpr int kStrip = 5;       // pixels averaged along the side for one profile
constexpr double kSteps = 3.5;  // noise units a profile must leave the page by

double Median(std::vector<double> v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

float Sample(const cv::Mat& gray, cv::Point2f p) {
  int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
  if (x < 0 || y < 0 || x + 1 >= gray.cols || y + 1 >= gray.rows) return -1;
  float fx = p.x - x, fy = p.y - y;
  const uchar* r0 = gray.ptr<uchar>(y);
  const uchar* r1 = gray.ptr<uchar>(y + 1);
  return (1 - fy) * ((1 - fx) * r0[x] + fx * r0[x + 1]) + fy * ((1 - fx) * r1[x] + fx * r1[x + 1]);
}

// Where, along the outward normal from at, the page ends: the offset (negative: inwards) of the
// first point, coming in from outside, that differs from the page by kSteps noise units.
std::optional<double> PageEnd(const cv::Mat& gray, cv::Point2f at, cv::Point2f along,
                              cv::Point2f out, int reach) {
  std::vector<double> profile;
  for (int s = reach; s >= -reach; --s) {
    double sum = 0;
    for (int k = -kStrip / 2; k <= kStrip / 2; ++k) {
      float v = Sample(gray, at + out * static_cast<float>(s) + along * static_cast<float>(k));
      if (v < 0) return std::nullopt;  // the profile leaves the picture
      sum += v;
    }
    profile.push_back(sum / kStrip);
  }
  // The outer third is page: its level and noise.
  std::vector<double> page(profile.begin(), profile.begin() + reach * 2 / 3);
  double level = Median(page);
  std::vector<double> dev;
  for (double v : page) dev.push_back(std::abs(v - level));
  double noise = std::max(0.8, 1.4826 * Median(dev));
  for (size_t i = page.size(); i + 1 < profile.size(); ++i) {
    double limit = kSteps * noise;
    if (std::abs(profile[i] - level) > limit && std::abs(profile[i + 1] - level) > limit) {
      // Between the last page sample and this one, where the difference crosses the limit.
      double a = std::abs(profile[i - 1] - level), b = std::abs(profile[i] - level);
      double f = b > a ? (limit - a) / (b - a) : 0;
      return reach - (static_cast<double>(i) - 1 + std::clamp(f, 0.0, 1.0));
    }
  }
  return std::nullopt;
}

}  // namespace

cv::RotatedRect RefinePrint(const cv::Mat& gray, const cv::RotatedRect& rect) {
  cv::Point2f corner[4];
  rect.points(corner);
  cv::Point2f centre = rect.center;
  int reach = std::max(8, static_cast<int>(0.02 * std::min(gray.cols, gray.rows)));
  // Each side: its offset line, fitted to where the page ends along it.
  std::vector<cv::Point2f> side_points[4];
  for (int s = 0; s < 4; ++s) {
    cv::Point2f a = corner[s], b = corner[(s + 1) % 4];
    cv::Point2f along = b - a;
    float length = static_cast<float>(cv::norm(along));
    if (length < 4 * kStrip) return rect;
    along /= length;
    cv::Point2f out(along.y, -along.x);
    if ((a + b) * 0.5f - centre == cv::Point2f() || out.dot((a + b) * 0.5f - centre) < 0) out = -out;
    for (int i = 0; i < kProfiles; ++i) {
      float t = length * (0.12f + 0.76f * i / (kProfiles - 1));
      cv::Point2f at = a + along * t;
      if (auto end = PageEnd(gray, at, along, out, reach))
        side_points[s].push_back(at + out * static_cast<float>(*end));
    }
    if (side_points[s].size() < kProfiles / 3) return rect;
  }
  // A rectangle through the four sides' points: each side as a robust line, then their corners.
  cv::Vec4f lines[4];
  for (int s = 0; s < 4; ++s) cv::fitLine(side_points[s], lines[s], cv::DIST_HUBER, 0, 0.01, 0.01);
  auto meet = [&](const cv::Vec4f& l1, const cv::Vec4f& l2) -> std::optional<cv::Point2f> {
    cv::Point2f d1(l1[0], l1[1]), p1(l1[2], l1[3]), d2(l2[0], l2[1]), p2(l2[2], l2[3]);
    float det = d1.x * d2.y - d1.y * d2.x;
    if (std::abs(det) < 1e-6f) return std::nullopt;
    float t = ((p2.x - p1.x) * d2.y - (p2.y - p1.y) * d2.x) / det;
    return p1 + d1 * t;
  };
  std::vector<cv::Point2f> refined;
  for (int s = 0; s < 4; ++s) {
    auto p = meet(lines[(s + 3) % 4], lines[s]);
    if (!p) return rect;
    refined.push_back(*p);
  }
  cv::RotatedRect out = cv::minAreaRect(refined);
  // A refinement that moved a side far means a profile met something else: keep the first.
  if (std::abs(out.size.area() - rect.size.area()) > 0.15 * rect.size.area()) return rect;
  return out;
}

}  // namespace outcrop
