#include "detect/print_edges.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace outcrop {
namespace {

// Lab units from the page's colour where a side's mean profile is off the page: a white border
// on an off-white page differs by one to five.
constexpr double kOffPage = 0.6;
constexpr double kSameColour = 0.5;  // Lab units: the page beyond a side is one colour

// A blue-green-red colour (0..255) in Lab units.
cv::Vec3f ToLab(cv::Vec3d bgr) {
  cv::Mat in(1, 1, CV_32FC3, cv::Scalar(bgr[0] / 255, bgr[1] / 255, bgr[2] / 255)), out;
  cv::cvtColor(in, out, cv::COLOR_BGR2Lab);
  return out.at<cv::Vec3f>(0, 0);
}

double Median(std::vector<double> v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The page's colour in Lab, from the picture's border ring: the page is flat and evenly lit, and a
// dark lid strip is less than half the ring.
cv::Vec3f PageOf(const cv::Mat& colour) {
  int ring = std::max(2, static_cast<int>(0.03 * std::min(colour.cols, colour.rows)));
  int step = std::max(1, std::min(colour.cols, colour.rows) / 400);
  std::vector<double> ch[3];
  for (int y = 0; y < colour.rows; y += step)
    for (int x = 0; x < colour.cols; x += step)
      if (x < ring || y < ring || x >= colour.cols - ring || y >= colour.rows - ring)
        for (int c = 0; c < 3; ++c) ch[c].push_back(colour.at<cv::Vec3b>(y, x)[c]);
  if (ch[0].empty()) return {};
  return ToLab({Median(ch[0]), Median(ch[1]), Median(ch[2])});
}

// The colour at p, interpolated; false beyond the picture.
bool Sample(const cv::Mat& colour, cv::Point2f p, cv::Vec3d& sum) {
  int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
  if (x < 0 || y < 0 || x + 1 >= colour.cols || y + 1 >= colour.rows) return false;
  float fx = p.x - x, fy = p.y - y;
  const cv::Vec3b* r0 = colour.ptr<cv::Vec3b>(y);
  const cv::Vec3b* r1 = colour.ptr<cv::Vec3b>(y + 1);
  for (int c = 0; c < 3; ++c)
    sum[c] += (1 - fy) * ((1 - fx) * r0[x][c] + fx * r0[x + 1][c]) +
              fy * ((1 - fx) * r1[x][c] + fx * r1[x + 1][c]);
  return true;
}

// Where, along a side's outward normal, the print ends and the page begins, from the side's mean
// profile (the side's middle three quarters averaged, so that a border a Lab unit or two off the
// page stands out of the noise): from the side outwards while the profile is off the page's level
// (the coarse side lay inside the print, as where a white border melted into the page on the small
// copy), or else inwards to where it leaves the page. nullopt when the profile finds no such place.
std::optional<double> PageEnd(const cv::Mat& colour, cv::Vec3f page, cv::Point2f a,
                              cv::Point2f b, cv::Point2f out, int reach_out, int reach_in) {
  cv::Point2f along = b - a;
  float length = static_cast<float>(cv::norm(along));
  along /= length;
  std::vector<cv::Vec3f> mean;  // the side's mean colour in Lab at each offset, s + reach_in
  for (int s = -reach_in; s <= reach_out; ++s) {
    cv::Vec3d sum(0, 0, 0);
    int count = 0;
    for (float t = 0.12f * length; t <= 0.88f * length; t += 2)
      count += Sample(colour, a + along * t + out * static_cast<float>(s), sum);
    if (count < 8) return std::nullopt;  // the side runs off the picture
    mean.push_back(ToLab(sum / count));
  }
  // The page just beyond the side is the reference where the outermost offsets agree (the page's
  // light varies across a scan by more than a white border differs from it); else the ring's.
  size_t n_out = std::max<size_t>(4, mean.size() * 15 / 100);
  cv::Vec3f local(0, 0, 0);
  for (size_t i = mean.size() - n_out; i < mean.size(); ++i) local += mean[i] / static_cast<float>(n_out);
  double spread = 0;
  for (size_t i = mean.size() - n_out; i < mean.size(); ++i) spread = std::max(spread, cv::norm(mean[i] - local));
  const cv::Vec3f ref = spread <= kSameColour ? local : page;
  const double limit = std::max(kOffPage, 3 * spread);
  std::vector<double> profile;
  for (const cv::Vec3f& lab : mean) profile.push_back(cv::norm(lab - ref));
  auto off = [&](int s) { return profile[static_cast<size_t>(s + reach_in)] > limit; };
  if (off(0)) {
    for (int s = 1; s + 1 <= reach_out; ++s)
      if (!off(s) && !off(s + 1)) return s - 0.5;
    return std::nullopt;
  }
  for (int s = -1; s - 1 >= -reach_in; --s)
    if (off(s) && off(s - 1)) return s + 0.5;
  return std::nullopt;
}

}  // namespace

cv::RotatedRect RefinePrint(const cv::Mat& colour, const cv::RotatedRect& rect) {
  cv::Point2f corner[4];
  rect.points(corner);
  const int side = std::min(colour.cols, colour.rows);
  const int reach_out = std::max(12, static_cast<int>(0.035 * side));
  const int reach_in = std::max(8, static_cast<int>(0.02 * side));
  const cv::Vec3f page = PageOf(colour);
  // Each side moves along its own normal; the angle of the coarse rectangle stays.
  cv::Point2f normal[4];
  double shift[4];
  for (int s = 0; s < 4; ++s) {
    cv::Point2f a = corner[s], b = corner[(s + 1) % 4];
    cv::Point2f along = b - a;
    float length = static_cast<float>(cv::norm(along));
    if (length < 16) return rect;
    along /= length;
    cv::Point2f out(along.y, -along.x);
    if (out.dot((a + b) * 0.5f - rect.center) < 0) out = -out;
    std::optional<double> end = PageEnd(colour, page, a, b, out, reach_out, reach_in);
    normal[s] = out;
    shift[s] = end ? *end : 0;
  }
  std::vector<cv::Point2f> moved;
  for (int s = 0; s < 4; ++s) {
    int before = (s + 3) % 4;  // the side that ends at corner s
    moved.push_back(corner[s] + normal[before] * static_cast<float>(shift[before]) +
                    normal[s] * static_cast<float>(shift[s]));
  }
  cv::RotatedRect out = cv::minAreaRect(moved);
  // A refinement that moved a side far means a profile met something else: keep the first.
  // (A white border a tenth of a print's side wide adds more than a third to its area.)
  if (std::abs(out.size.area() - rect.size.area()) > 0.45 * rect.size.area()) return rect;
  return out;
}

}  // namespace outcrop
