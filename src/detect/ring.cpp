/*
 * Picks the pixels of a picture's border band, reduces image values there to quantiles, and scales
 * kernels and blurs by the shorter side. Width and step are worked out first, then the point list,
 * then the values read at those points.
 */
#include "detect/ring.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace outcrop {

int RingWidth(cv::Size size, const RingParams& p) {
  return std::max(p.least_width,
                  static_cast<int>(std::lround(p.width_share * std::min(size.width, size.height))));
}

int SampleStep(cv::Size size, int per_side) {
  // Integer division rounds the step down, so a side can get more samples than asked: 500 over 200
  // gives step 2, hence 250.
  return std::max(1, std::min(size.width, size.height) / per_side);
}

std::vector<cv::Point> RingPoints(cv::Size size, int width, int step) {
  std::vector<cv::Point> out;
  for (int y = 0; y < size.height; y += step)
    for (int x = 0; x < size.width; x += step)
      if (x < width || y < width || x >= size.width - width || y >= size.height - width)
        out.emplace_back(x, y);
  return out;
}

std::vector<cv::Point> RingPoints(cv::Size size, const RingParams& p) {
  return RingPoints(size, RingWidth(size, p), SampleStep(size, p.samples_per_side));
}

cv::Mat RingMask(cv::Size size, int width) {
  cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
  // Without this test the inner rectangle could get a negative size: 5 pixels less two widths of 3
  // is -1.
  if (size.width > 2 * width && size.height > 2 * width)
    mask(cv::Rect(width, width, size.width - 2 * width, size.height - 2 * width)).setTo(0);
  return mask;
}

double Spread(std::vector<double>& distances, double floor) {
  return std::max(floor, kMadToSigma * Median(distances));
}

namespace {

template <typename T>
double QuantileOf(const cv::Mat& image, const std::vector<cv::Point>& points, double q) {
  std::vector<T> v;
  v.reserve(points.size());
  for (const cv::Point& p : points) v.push_back(image.at<T>(p));
  // Selection reorders v, a local copy, so the image and points stay untouched.
  return Quantile(v, q);
}

}  // namespace

double QuantileAt(const cv::Mat& image, const std::vector<cv::Point>& points, double q) {
  return image.depth() == CV_8U ? QuantileOf<uchar>(image, points, q)
                                : QuantileOf<float>(image, points, q);
}

double RingQuantile(const cv::Mat& image, double q, const RingParams& p) {
  return QuantileAt(image, RingPoints(image.size(), p), q);
}

int OddKernel(cv::Size size, int per_side) {
  // Setting the lowest bit turns 8 into 9 and leaves 9 alone, so the kernel has a centre pixel.
  return std::max(3, std::min(size.width, size.height) / per_side) | 1;
}

cv::Mat RoundKernel(int side) {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side));
}

double BlurSigma(cv::Size size, double per_side) {
  // per_side is a double, so the fraction survives: 500 over 400 gives 1.25.
  return std::max(1.0, std::min(size.width, size.height) / per_side);
}

}  // namespace outcrop
