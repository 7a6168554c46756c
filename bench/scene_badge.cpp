// The badge: an enamel pin, round or a shield, with a rim, a field, a device in a third colour
// and the gloss of enamel.
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "scene_objects.h"

namespace outcrop_bench {

namespace {

Polygon Star(cv::Point2f c, float outer, float inner, int points) {
  Polygon star;
  for (int i = 0; i < 2 * points; ++i) {
    double t = CV_PI * i / points - CV_PI / 2;
    star.push_back(c +
                   cv::Point2f(static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t))) *
                       (i % 2 ? inner : outer));
  }
  return star;
}

// A shield 2 wide and 2.3 high about the origin: a flat top, straight sides, a curved point.
Polygon Shield() {
  Polygon right, out;
  for (int i = 0; i <= 24; ++i) {
    float t = i / 24.0f, u = 1 - t;  // quadratic curve from (1, 0) through (1, 0.8) to (0, 1.2)
    right.emplace_back(u * u * 1 + 2 * u * t * 1, u * u * 0 + 2 * u * t * 0.8f + t * t * 1.2f);
  }
  out.emplace_back(-1.0f, -1.1f);
  out.emplace_back(1.0f, -1.1f);
  out.insert(out.end(), right.begin(), right.end());
  for (auto it = right.rbegin() + 1; it != right.rend(); ++it) out.emplace_back(-it->x, it->y);
  return out;
}

// Rim, field and device: enamel colours, or colours about the look's luminance when it asks.
std::vector<cv::Scalar> BadgeColours(const Look& look, cv::RNG& rng) {
  static const std::vector<cv::Scalar> kEnamels = {
      {40, 40, 200},  {170, 70, 30},  {60, 140, 40}, {40, 200, 230}, {25, 25, 25}, {235, 235, 235},
      {30, 120, 240}, {140, 40, 110}, {40, 30, 120}, {55, 165, 215}, {120, 60, 20}};
  std::vector<cv::Scalar> out;
  for (int i = 0; i < 3; ++i) {
    cv::Scalar c = Pick(kEnamels, rng);
    while (i > 0 && c == out.back()) c = Pick(kEnamels, rng);
    out.push_back(c);
  }
  if (look.asked) {
    out[0] = WithLuma(out[0], std::clamp(look.main + rng.uniform(-20.0, 20.0), 5.0, 250.0));
    out[1] = WithLuma(out[1], look.main);
  }
  return out;
}

}  // namespace

Sprite MakeBadge(double area, const Look& look, cv::RNG& rng) {
  bool round = rng.uniform(0, 2);
  float unit = static_cast<float>(std::sqrt(area / (round ? 4.0 : 2.0 * 2.3)));
  cv::Size size(cvCeil(2 * unit) + 8, cvCeil((round ? 2.0f : 2.3f) * unit) + 8);
  cv::Point2f c((size.width - 1) / 2.0f, round ? (size.height - 1) / 2.0f : 4 + 1.1f * unit);
  Polygon outer = round ? EllipsePolygon(c, {unit, unit}, 0, 192) : Transformed(Shield(), unit, c);
  Polygon field = round ? EllipsePolygon(c, {unit * 0.86f, unit * 0.86f}, 0, 192)
                        : Transformed(Shield(), unit * 0.86f, c);
  std::vector<cv::Scalar> colours = BadgeColours(look, rng);
  Sprite sprite = EmptySprite(size);
  cv::Mat mask = cv::Mat::zeros(size, CV_8U), field_mask = mask.clone();
  FillPolygon(mask, outer);
  Paint(sprite, mask, colours[0]);
  FillPolygon(field_mask, field);
  Paint(sprite, field_mask, colours[1]);
  mask.setTo(0);
  if (round || rng.uniform(0, 2)) {
    FillPolygon(mask, Star(c + cv::Point2f(0, round ? 0 : -0.2f * unit), unit * 0.48f, unit * 0.2f,
                           rng.uniform(5, 9)));
  } else {  // a chevron across the shield
    FillPolygon(
        mask,
        Transformed({{-1, 0.3f}, {0, -0.4f}, {1, 0.3f}, {1, 0.7f}, {0, 0}, {-1, 0.7f}}, unit, c));
  }
  Paint(sprite, mask & field_mask, colours[2]);
  // Enamel: lighter above, and a soft highlight across the face.
  double tilt = rng.uniform(-0.6, 0.6);
  cv::Mat gloss(size, CV_32F);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      double u = (x - c.x) / unit, v = (y - c.y) / unit, band = v + tilt * u + 0.35;
      gloss.at<float>(y, x) =
          static_cast<float>(1.1 - 0.12 * v + 0.25 * std::exp(-band * band / 0.02));
    }
  MultiplyBy(sprite.colour, gloss);
  return sprite;
}

}  // namespace outcrop_bench
