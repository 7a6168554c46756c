#include "detect/salient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/analysis.h"
#include "detect/regions.h"
#include "detect/ring.h"

namespace outcrop {
namespace {

constexpr int kChannels = 3;  // L, a, b

// One scan of the barrier distance in one direction: each pixel tries the paths through the two
// neighbours the scan has already passed (left and above, or right and below).
void Scan(const cv::Mat& image, cv::Mat& dist, cv::Mat& high, cv::Mat& low, bool forward) {
  const int rows = image.rows, cols = image.cols;
  const int step = forward ? 1 : -1;
  const int y0 = forward ? 1 : rows - 2, y1 = forward ? rows - 1 : 0;
  const int x0 = forward ? 1 : cols - 2, x1 = forward ? cols - 1 : 0;
  for (int y = y0; forward ? y < y1 : y > y1; y += step) {
    const uchar* in = image.ptr<uchar>(y);
    float* d = dist.ptr<float>(y);
    uchar* hi = high.ptr<uchar>(y);
    uchar* lo = low.ptr<uchar>(y);
    const float* d_prev = dist.ptr<float>(y - step);
    const uchar* hi_prev = high.ptr<uchar>(y - step);
    const uchar* lo_prev = low.ptr<uchar>(y - step);
    for (int x = x0; forward ? x < x1 : x > x1; x += step) {
      const uchar v = in[x];
      auto try_from = [&](uchar h, uchar l) {
        uchar nh = std::max(h, v), nl = std::min(l, v);
        float cost = static_cast<float>(nh - nl);
        if (cost < d[x]) {
          d[x] = cost;
          hi[x] = nh;
          lo[x] = nl;
        }
      };
      if (d_prev[x] < d[x]) try_from(hi_prev[x], lo_prev[x]);
      if (d[x - step] < d[x]) try_from(hi[x - step], lo[x - step]);
    }
  }
}

// The Lab copy the detector works on: at most side pixels along the longer side, smoothed.
cv::Mat WorkingLab(const cv::Mat& colour, const SalientParams& p) {
  // Blurred into a buffer of its own: a picture no larger than the side is shared, not copied.
  cv::Mat small = AtMostSide(colour, p.side), smooth, lab;
  if (p.blur > 0) {
    cv::GaussianBlur(small, smooth, cv::Size(), p.blur);
  } else {
    smooth = small;
  }
  cv::cvtColor(smooth, lab, cv::COLOR_BGR2Lab);
  return lab;
}

// v scaled to 0..1 by its largest value (all 0 stays 0).
void ToUnit(cv::Mat& v) {
  double hi = 0;
  cv::minMaxLoc(v, nullptr, &hi);
  if (hi > 0) v /= hi;
}

// How unlike each pixel is to each side's border strip (Mahalanobis distance from the strip's
// colours), summed over the sides less the largest: an object that reaches into one side's strip
// does not make itself ground there.
cv::Mat BorderColourDistance(const cv::Mat& lab, const SalientParams& p) {
  cv::Mat lab32;
  lab.convertTo(lab32, CV_32FC3);
  const int w = lab.cols, h = lab.rows;
  const int strip_x = std::max(1, static_cast<int>(p.border_share * w));
  const int strip_y = std::max(1, static_cast<int>(p.border_share * h));
  const std::array<cv::Rect, 4> strips = {cv::Rect(0, 0, w, strip_y), cv::Rect(0, h - strip_y, w, strip_y),
                                          cv::Rect(0, 0, strip_x, h), cv::Rect(w - strip_x, 0, strip_x, h)};
  std::vector<cv::Mat> each;
  for (const cv::Rect& r : strips) {
    cv::Mat samples = lab32(r).clone().reshape(1, r.area());
    cv::Mat cov, mean;
    cv::calcCovarMatrix(samples, cov, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    // A flat strip has no spread: a little of it keeps the inverse finite.
    cov += cv::Mat::eye(kChannels, kChannels, CV_64F);
    cv::Matx33d inv;
    cv::invert(cov, inv, cv::DECOMP_SVD);
    cv::Vec3d m(mean.at<double>(0), mean.at<double>(1), mean.at<double>(2));
    cv::Mat d(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
      const cv::Vec3f* row = lab32.ptr<cv::Vec3f>(y);
      float* o = d.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        cv::Vec3d diff = cv::Vec3d(row[x]) - m;
        o[x] = static_cast<float>(std::sqrt(std::max(0.0, diff.dot(inv * diff))));
      }
    }
    ToUnit(d);
    each.push_back(d);
  }
  cv::Mat sum = cv::Mat::zeros(h, w, CV_32F), most = cv::Mat::zeros(h, w, CV_32F);
  for (const cv::Mat& d : each) {
    sum += d;
    most = cv::max(most, d);
  }
  cv::Mat out = sum - most;
  ToUnit(out);
  return out;
}

}  // namespace

cv::Mat BarrierDistance(const cv::Mat& channel, int passes) {
  cv::Mat dist(channel.size(), CV_32F, cv::Scalar(std::numeric_limits<float>::max()));
  cv::Mat high = channel.clone(), low = channel.clone();
  dist.row(0).setTo(0);
  dist.row(dist.rows - 1).setTo(0);
  dist.col(0).setTo(0);
  dist.col(dist.cols - 1).setTo(0);
  for (int i = 0; i < passes; ++i) {
    Scan(channel, dist, high, low, true);
    Scan(channel, dist, high, low, false);
  }
  return dist;
}

cv::Mat SalientStage(const cv::Mat& colour, const Tuning& tuning) {
  const SalientParams& p = tuning.salient;
  cv::Mat lab = WorkingLab(colour, p);
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  cv::Mat barrier = cv::Mat::zeros(lab.size(), CV_32F);
  for (const cv::Mat& plane : planes) barrier += BarrierDistance(plane, p.passes);
  ToUnit(barrier);
  cv::Mat salient = barrier + p.colour_weight * BorderColourDistance(lab, p);
  if (p.centre_weight > 0) {
    cv::Mat centre(lab.size(), CV_32F);
    const double cx = (lab.cols - 1) / 2.0, cy = (lab.rows - 1) / 2.0;
    for (int y = 0; y < lab.rows; ++y)
      for (int x = 0; x < lab.cols; ++x)
        centre.at<float>(y, x) = static_cast<float>(
            1 - p.centre_weight * std::hypot((x - cx) / (cx + 1), (y - cy) / (cy + 1)) / std::sqrt(2.0));
    salient = salient.mul(centre);
  }
  ToUnit(salient);
  cv::Mat out8, out;
  salient.convertTo(out8, CV_8U, kFullValue);
  if (out8.size() == colour.size()) return out8;
  cv::resize(out8, out, colour.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

void SalientMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask) {
  FilledRegions(stage, t, tuning.salient.close_per_side, mask);
}

std::vector<Threshold> SalientLevels(const Tuning& tuning) {
  const SalientParams& p = tuning.salient;
  return {{0, kFullValue, cv::THRESH_BINARY | cv::THRESH_OTSU},
          {static_cast<float>(p.level_low), kFullValue, cv::THRESH_BINARY},
          {static_cast<float>(p.level_high), kFullValue, cv::THRESH_BINARY}};
}

}  // namespace outcrop
