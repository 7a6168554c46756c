// Robust statistics of a picture's border ring, where a product photo shows only its ground and a
// scan only its page: the ring's pixels (every one, or sampled), medians, the median absolute
// deviation as a spread, quantiles, and the sizes of kernels and blurs taken from the picture's
// size. Every detector and the judge read the ring through here, so "the ring" means one thing.
#pragma once

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "detect/tuning.h"

namespace outcrop {

// How wide the ring is, in pixels, for a picture of that size.
int RingWidth(cv::Size size, const RingParams& p);

// One sample every step pixels along both axes for n samples along the shorter side (at least 1).
int SampleStep(cv::Size size, int per_side);

// The ring of that width, one pixel every step along both axes, row by row.
std::vector<cv::Point> RingPoints(cv::Size size, int width, int step);
// The ring as the ground's fit samples it (RingParams' width and samples).
std::vector<cv::Point> RingPoints(cv::Size size, const RingParams& p);

// 255 on the ring of that width, 0 inside it.
cv::Mat RingMask(cv::Size size, int width);

// The middle value (the upper of two): v's order is changed. 0 for none.
template <typename T>
double Median(std::vector<T>& v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return static_cast<double>(*mid);
}

// The q-quantile (nearest rank below, of q * (n - 1)); v's order is changed. 0 for none.
template <typename T>
double Quantile(std::vector<T>& v, double q) {
  if (v.empty()) return 0;
  auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return static_cast<double>(*at);
}

// The spread of a normal distribution whose absolute deviations have this median.
constexpr double kMadToSigma = 1.4826;
// The robust spread of distances from a centre: their median as a normal's deviation, never
// below floor. distances' order is changed.
double Spread(std::vector<double>& distances, double floor);

// The q-quantile of a one-channel image's values (8-bit, or 32-bit floats) at the points.
double QuantileAt(const cv::Mat& image, const std::vector<cv::Point>& points, double q);
// The same on the ring as the ground's fit samples it.
double RingQuantile(const cv::Mat& image, double q, const RingParams& p);

// An odd kernel side of at least 3: the shorter side over per_side.
int OddKernel(cv::Size size, int per_side);
// A round structuring element of that odd side.
cv::Mat RoundKernel(int side);

// A blur's sigma of the shorter side over per_side, at least one pixel.
double BlurSigma(cv::Size size, double per_side);

}  // namespace outcrop
