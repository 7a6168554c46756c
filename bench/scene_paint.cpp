/*
 * Builds painted objects from random noise, polygons and colours set by luminance. A shape's
 * outline is scaled and moved by Transformed, filled into an 8-bit mask by FillPolygon and blended
 * onto the sprite by Paint, so later shapes cover earlier ones. The noise functions and Pick draw
 * from the caller's rng, so changing the number or order of draws changes what follows from the
 * same seed.
 */
#include "scene_paint.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace outcrop_bench {

Sprite EmptySprite(cv::Size size) {
  return {cv::Mat::zeros(size, CV_32FC3), cv::Mat::zeros(size, CV_32FC1), {}};
}

namespace {

// Normal noise on a coarse grid, brought up to size by cubic interpolation.
cv::Mat GridNoise(cv::Size size, int grid_w, int grid_h, cv::RNG& rng) {
  cv::Mat grid(std::max(grid_h, 2), std::max(grid_w, 2), CV_32F);
  rng.fill(grid, cv::RNG::NORMAL, 0, 1.6);  // cubic interpolation takes the spread to about 1
  cv::Mat out;
  cv::resize(grid, out, size, 0, 0, cv::INTER_CUBIC);
  return out;
}

}  // namespace

cv::Mat SmoothNoise(cv::Size size, double cell, cv::RNG& rng) {
  return StreakNoise(size, cell, cell, rng);
}

cv::Mat StreakNoise(cv::Size size, double cell_x, double cell_y, cv::RNG& rng) {
  // The whole grid is stretched over the size, so cells come out somewhat smaller than asked:
  // width 100 with cell_x 30 gives 5 columns of 20 pixels.
  return GridNoise(size, static_cast<int>(std::ceil(size.width / cell_x)) + 1,
                   static_cast<int>(std::ceil(size.height / cell_y)) + 1, rng);
}

cv::Mat PixelNoise(cv::Size size, double sigma, cv::RNG& rng) {
  cv::Mat out(size, CV_32F);
  rng.fill(out, cv::RNG::NORMAL, 0, sigma);
  return out;
}

cv::Mat NoisyEightBits(cv::Mat colour, double sigma, cv::RNG& rng) {
  cv::Mat noise(colour.size(), CV_32FC3);
  rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
  // The by-value Mat still shares its pixels with the caller's, so the noise lands there too.
  colour += noise;
  cv::Mat out;
  // The conversion saturates: 260 becomes 255 and -3 becomes 0.
  colour.convertTo(out, CV_8UC3);
  return out;
}

void MultiplyBy(cv::Mat& colour, const cv::Mat& gain) {
  cv::Mat gain3;
  cv::merge(std::vector<cv::Mat>{gain, gain, gain}, gain3);
  cv::multiply(colour, gain3, colour);
}

void AddTo(cv::Mat& colour, const cv::Mat& delta) {
  cv::Mat delta3;
  cv::merge(std::vector<cv::Mat>{delta, delta, delta}, delta3);
  colour += delta3;
}

void FillPolygon(cv::Mat& mask, const Polygon& polygon) {
  constexpr int kShift = 4;  // sub-pixel corners
  std::vector<cv::Point> points;
  for (const auto& p : polygon)
    points.emplace_back(cvRound(p.x * (1 << kShift)), cvRound(p.y * (1 << kShift)));
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points}, cv::Scalar(255), cv::LINE_AA,
               kShift);
}

Polygon EllipsePolygon(cv::Point2f centre, cv::Size2f radii, double degrees, int sides) {
  Polygon out;
  double turn = degrees * CV_PI / 180, c = std::cos(turn), s = std::sin(turn);
  for (int i = 0; i < sides; ++i) {
    double t = 2 * CV_PI * i / sides;
    double x = radii.width * std::cos(t), y = radii.height * std::sin(t);
    out.emplace_back(centre.x + static_cast<float>(x * c - y * s),
                     centre.y + static_cast<float>(x * s + y * c));
  }
  return out;
}

Polygon StrokePolygon(const Polygon& line, float width) {
  Polygon left, right;
  for (size_t i = 0; i < line.size(); ++i) {
    // The direction runs between both neighbours; an end point stands in for its missing one.
    cv::Point2f along = line[std::min(i + 1, line.size() - 1)] - line[i > 0 ? i - 1 : 0];
    // The floor keeps coinciding points from dividing by zero.
    float length = std::max(1e-6f, std::hypot(along.x, along.y));
    cv::Point2f normal(-along.y / length * width / 2, along.x / length * width / 2);
    left.push_back(line[i] + normal);
    right.push_back(line[i] - normal);
  }
  // The right side is appended backwards so that the outline runs round the band instead of
  // crossing it.
  left.insert(left.end(), right.rbegin(), right.rend());
  return left;
}

Polygon Transformed(const Polygon& polygon, float scale, cv::Point2f offset) {
  Polygon out;
  for (const auto& p : polygon) out.push_back(p * scale + offset);
  return out;
}

void Paint(Sprite& sprite, const cv::Mat& mask, const cv::Scalar& colour) {
  Paint(sprite, mask, cv::Mat(sprite.colour.size(), CV_32FC3, colour));
}

void Paint(Sprite& sprite, const cv::Mat& mask, const cv::Mat& layer) {
  cv::Mat cover;
  mask.convertTo(cover, CV_32F, 1.0 / 255);
  cv::Mat keep = 1.0 - cover;
  MultiplyBy(sprite.colour, keep);
  // MultiplyBy works in place, so a copy keeps the caller's layer intact.
  cv::Mat add = layer.clone();
  MultiplyBy(add, cover);
  sprite.colour += add;
  // The larger coverage wins: painting over a full pixel leaves it at 1.
  cv::max(sprite.alpha, cover, sprite.alpha);
}

double Luma(const cv::Scalar& bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

cv::Scalar WithLuma(const cv::Scalar& bgr, double luma) {
  double now = std::max(Luma(bgr), 1.0);
  if (luma <= now) return bgr * (luma / now);
  // Lighter: mix towards white, which keeps the hue and reaches any luminance up to 255.
  double t = (luma - now) / std::max(255.0 - now, 1.0);
  // From luminance 55 to 155, t is 100 / 200, so each channel moves halfway to white.
  return bgr * (1 - t) + cv::Scalar::all(255) * t;
}

cv::Scalar HueColour(double hue, double saturation, double luma) {
  cv::Mat hsv(1, 1, CV_32FC3,
              cv::Scalar(static_cast<float>(hue), static_cast<float>(saturation), 1.0f)),
      bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  auto p = bgr.at<cv::Vec3f>(0, 0);
  // Lightening here also pales the colour: pure blue starts near 29, so a higher luma mixes in
  // white.
  return WithLuma(cv::Scalar(p[0] * 255, p[1] * 255, p[2] * 255), luma);
}

cv::Scalar Pick(const std::vector<cv::Scalar>& colours, cv::RNG& rng) {
  // The upper bound is exclusive, so the index stays in range provided the list is not empty.
  return colours[static_cast<size_t>(rng.uniform(0, static_cast<int>(colours.size())))];
}

}  // namespace outcrop_bench
