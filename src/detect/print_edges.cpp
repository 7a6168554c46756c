#include "detect/print_edges.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/ring.h"

namespace outcrop {
namespace {

constexpr int kChannels = 3;     // blue, green, red
constexpr int kSides = 4;        // of a print's rectangle, corner s to corner s + 1
constexpr double kHalfStep = 0.5;  // the page begins between two offsets of the profile

// A blue-green-red colour (0..255) in Lab units.
cv::Vec3f ToLab(cv::Vec3d bgr) {
  cv::Mat in(1, 1, CV_32FC3,
             cv::Scalar(bgr[0] / kFullValue, bgr[1] / kFullValue, bgr[2] / kFullValue)),
      out;
  cv::cvtColor(in, out, cv::COLOR_BGR2Lab);
  return out.at<cv::Vec3f>(0, 0);
}

// The page's colour in Lab, from the picture's border ring: the page is flat and evenly lit, and a
// dark lid strip is less than half the ring.
cv::Vec3f PageOf(const cv::Mat& colour, const Tuning& tuning) {
  const PrintParams& p = tuning.print;
  int ring = std::max(tuning.ring.least_width,
                      static_cast<int>(p.ring_share * std::min(colour.cols, colour.rows)));
  std::vector<double> ch[kChannels];
  for (const cv::Point& at : RingPoints(colour.size(), ring, SampleStep(colour.size(), p.ring_per_side)))
    for (int c = 0; c < kChannels; ++c) ch[c].push_back(colour.at<cv::Vec3b>(at)[c]);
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
  for (int c = 0; c < kChannels; ++c)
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
                              cv::Point2f b, cv::Point2f out, int reach_out, int reach_in,
                              const PrintParams& p) {
  cv::Point2f along = b - a;
  float length = static_cast<float>(cv::norm(along));
  along /= length;
  std::vector<cv::Vec3f> mean;  // the side's mean colour in Lab at each offset, s + reach_in
  for (int s = -reach_in; s <= reach_out; ++s) {
    cv::Vec3d sum(0, 0, 0);
    int count = 0;
    const float from = static_cast<float>(p.side_from), to = static_cast<float>(p.side_to);
    for (float t = from * length; t <= to * length; t += static_cast<float>(p.sample_step))
      count += Sample(colour, a + along * t + out * static_cast<float>(s), sum);
    if (count < p.least_samples) return std::nullopt;  // the side runs off the picture
    mean.push_back(ToLab(sum / count));
  }
  // The page just beyond the side is the reference where the outermost offsets agree (the page's
  // light varies across a scan by more than a white border differs from it); else the ring's.
  size_t n_out = std::max<size_t>(static_cast<size_t>(p.least_outer),
                                  static_cast<size_t>(static_cast<double>(mean.size()) * p.outer_share));
  cv::Vec3f local(0, 0, 0);
  for (size_t i = mean.size() - n_out; i < mean.size(); ++i) local += mean[i] / static_cast<float>(n_out);
  double spread = 0;
  for (size_t i = mean.size() - n_out; i < mean.size(); ++i) spread = std::max(spread, cv::norm(mean[i] - local));
  const cv::Vec3f ref = spread <= p.same_colour ? local : page;
  const double limit = std::max(p.off_page, p.spread_limit * spread);
  std::vector<double> profile;
  for (const cv::Vec3f& lab : mean) profile.push_back(cv::norm(lab - ref));
  auto off = [&](int s) { return profile[static_cast<size_t>(s + reach_in)] > limit; };
  if (off(0)) {
    for (int s = 1; s + 1 <= reach_out; ++s)
      if (!off(s) && !off(s + 1)) return s - kHalfStep;
    return std::nullopt;
  }
  for (int s = -1; s - 1 >= -reach_in; --s)
    if (off(s) && off(s - 1)) return s + kHalfStep;
  return std::nullopt;
}

}  // namespace

cv::RotatedRect RefinePrint(const cv::Mat& colour, const cv::RotatedRect& rect,
                            const Tuning& tuning) {
  const PrintParams& p = tuning.print;
  cv::Point2f corner[kSides];
  rect.points(corner);
  const int side = std::min(colour.cols, colour.rows);
  const int reach_out = std::max(p.reach_out_least, static_cast<int>(p.reach_out * side));
  const int reach_in = std::max(p.reach_in_least, static_cast<int>(p.reach_in * side));
  const cv::Vec3f page = PageOf(colour, tuning);
  // Each side moves along its own normal; the angle of the coarse rectangle stays.
  cv::Point2f normal[kSides];
  double shift[kSides];
  for (int s = 0; s < kSides; ++s) {
    cv::Point2f a = corner[s], b = corner[(s + 1) % kSides];
    cv::Point2f along = b - a;
    float length = static_cast<float>(cv::norm(along));
    if (length < p.least_side) return rect;
    along /= length;
    cv::Point2f out(along.y, -along.x);
    if (out.dot((a + b) / 2.0f - rect.center) < 0) out = -out;
    std::optional<double> end = PageEnd(colour, page, a, b, out, reach_out, reach_in, p);
    normal[s] = out;
    shift[s] = end ? *end : 0;
  }
  std::vector<cv::Point2f> moved;
  for (int s = 0; s < kSides; ++s) {
    int before = (s + kSides - 1) % kSides;  // the side that ends at corner s
    moved.push_back(corner[s] + normal[before] * static_cast<float>(shift[before]) +
                    normal[s] * static_cast<float>(shift[s]));
  }
  cv::RotatedRect out = cv::minAreaRect(moved);
  // A refinement that moved a side far means a profile met something else: keep the first.
  // (A white border a tenth of a print's side wide adds more than a third to its area.)
  if (std::abs(out.size.area() - rect.size.area()) > p.most_change * rect.size.area()) return rect;
  return out;
}

}  // namespace outcrop
