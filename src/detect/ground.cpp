#include "detect/ground.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace outcrop {
namespace {

constexpr int kTerms = 6;          // 1, u, v, u², uv, v²
constexpr double kDarkWeight = 0.45;  // a darkening (a shadow) counts this much of a lightening
constexpr double kNoiseFloor = 1.2;   // Lab units: even clean paper is not flatter than this
constexpr double kFullScale = 24;     // this many noise units of difference give 255

struct Surface {
  std::array<cv::Vec6d, 3> coef;  // per Lab channel
};

cv::Vec6d Terms(double u, double v) { return {1, u, v, u * u, u * v, v * v}; }

// The pixels of the border ring, every step-th, as (x, y).
std::vector<cv::Point> RingPoints(cv::Size size) {
  int ring = std::max(2, static_cast<int>(std::lround(0.03 * std::min(size.width, size.height))));
  int step = std::max(1, std::min(size.width, size.height) / 300);
  std::vector<cv::Point> out;
  for (int y = 0; y < size.height; y += step)
    for (int x = 0; x < size.width; x += step)
      if (x < ring || y < ring || x >= size.width - ring || y >= size.height - ring)
        out.emplace_back(x, y);
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Least squares of the three channels over the points that keep[i] says, by normal equations.
Surface Fit(const cv::Mat& lab, const std::vector<cv::Point>& pts, const std::vector<bool>& keep) {
  cv::Matx<double, kTerms, kTerms> ata = cv::Matx<double, kTerms, kTerms>::zeros();
  std::array<cv::Vec6d, 3> atb{};
  double w = lab.cols, h = lab.rows;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!keep[i]) continue;
    cv::Vec6d t = Terms(pts[i].x / w - 0.5, pts[i].y / h - 0.5);
    const cv::Vec3f& px = lab.at<cv::Vec3f>(pts[i]);
    for (int r = 0; r < kTerms; ++r) {
      for (int c = 0; c < kTerms; ++c) ata(r, c) += t[r] * t[c];
      for (int ch = 0; ch < 3; ++ch) atb[ch][r] += t[r] * px[ch];
    }
  }
  // A little ridge keeps the curved terms from running away where the ring says little of them.
  for (int r = 3; r < kTerms; ++r) ata(r, r) += 1e-3 * (ata(0, 0) + 1);
  Surface s;
  for (int ch = 0; ch < 3; ++ch) {
    cv::Vec6d x;
    cv::solve(ata, atb[ch], x, cv::DECOMP_SVD);
    s.coef[ch] = x;
  }
  return s;
}

cv::Vec3d At(const Surface& s, double u, double v) {
  cv::Vec6d t = Terms(u, v);
  return {s.coef[0].dot(t), s.coef[1].dot(t), s.coef[2].dot(t)};
}

double Difference(const cv::Vec3f& px, const cv::Vec3d& g) {
  double dl = px[0] - g[0];
  if (dl < 0) dl *= kDarkWeight;
  double da = px[1] - g[1], db = px[2] - g[2];
  return std::sqrt(dl * dl + da * da + db * db);
}

// Fits the ground to the ring twice: the second time without the ring pixels far from the first
// fit (an object or a dark strip reaching into the ring). Gives the noise of what is kept.
Surface FitGround(const cv::Mat& lab, double& noise) {
  std::vector<cv::Point> pts = RingPoints(lab.size());
  std::vector<bool> keep(pts.size(), true);
  Surface s = Fit(lab, pts, keep);
  std::vector<double> res(pts.size());
  double w = lab.cols, h = lab.rows;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < pts.size(); ++i)
      res[i] = Difference(lab.at<cv::Vec3f>(pts[i]), At(s, pts[i].x / w - 0.5, pts[i].y / h - 0.5));
    noise = std::max(kNoiseFloor, 1.4826 * Median(res));
    if (pass == 1) break;
    for (size_t i = 0; i < pts.size(); ++i) keep[i] = res[i] <= 3 * noise;
    s = Fit(lab, pts, keep);
  }
  return s;
}

}  // namespace

cv::Mat GroundDistance(const cv::Mat& colour, GroundLook* look) {
  cv::Mat smooth, lab;
  double sigma = std::max(1.0, std::min(colour.cols, colour.rows) / 400.0);
  cv::GaussianBlur(colour, smooth, cv::Size(), sigma);
  smooth.convertTo(smooth, CV_32FC3, 1.0 / 255);
  cv::cvtColor(smooth, lab, cv::COLOR_BGR2Lab);
  double noise = kNoiseFloor;
  Surface s = FitGround(lab, noise);
  cv::Mat out(colour.size(), CV_8UC1);
  double gain = 255.0 / (kFullScale * noise);
  double w = colour.cols, h = colour.rows;
  for (int y = 0; y < lab.rows; ++y) {
    const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
    uchar* o = out.ptr<uchar>(y);
    double v = y / h - 0.5;
    for (int x = 0; x < lab.cols; ++x)
      o[x] = cv::saturate_cast<uchar>(Difference(row[x], At(s, x / w - 0.5, v)) * gain);
  }
  if (look) {
    cv::Vec3d mid = At(s, 0, 0);
    *look = {mid[0], std::hypot(mid[1], mid[2]), noise};
  }
  return out;
}

void GroundMask(const cv::Mat& distance, const Threshold& t, cv::Mat& mask) {
  cv::threshold(distance, mask, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
  int k = std::max(3, std::min(distance.cols, distance.rows) / 100) | 1;
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
}

Threshold GroundThreshold() { return {0, 255, 8}; }  // binary with Otsu

}  // namespace outcrop
