// The painted figure: a four-legged animal built of ellipses and bands, with a lighter belly and
// snout and darker ears, legs, spots and tail, so that parts of it are lighter and parts darker
// than most grounds; a painter's uneven strokes and, on some, a dark outline.
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "scene_objects.h"

namespace outcrop_bench {

namespace {

enum Role { kMain, kFar, kLight, kDark, kEye };  // which of the figure's paints

struct Part {
  Polygon shape;  // in body units: the body is 2 wide, y points down
  Role paint;
  bool on_body;  // painted only where the body is (belly, spots)
};

constexpr size_t kBody = 3;  // the body's place in Animal()'s parts

Polygon Leg(float x, float top, float length, float width) {
  return {{x - width / 2, top},
          {x + width / 2, top},
          {x + width * 0.4f, top + length},
          {x - width * 0.4f, top + length}};
}

// The animal's parts from back to front, facing right.
std::vector<Part> Animal(cv::RNG& rng) {
  float ry = rng.uniform(0.4f, 0.62f), leg = rng.uniform(0.35f, 0.95f),
        neck = rng.uniform(0.0f, 1.0f);
  float head = rng.uniform(0.26f, 0.4f), lw = rng.uniform(0.12f, 0.22f);
  cv::Point2f hc(0.95f + head * 0.6f, -ry * 0.6f - neck);
  std::vector<Part> parts;
  for (float x : {0.7f, -0.45f}) parts.push_back({Leg(x, 0, ry + leg, lw), kFar, false});
  float tail_y = rng.uniform(-0.8f, 0.5f);
  parts.push_back({StrokePolygon({{-0.9f, -0.1f}, {-1.15f, -0.2f + tail_y * 0.4f}, {-1.3f, tail_y}},
                                 rng.uniform(0.07f, 0.16f)),
                   kDark, false});
  parts.push_back({EllipsePolygon({0, 0}, {1.0f, ry}), kMain, false});
  for (float x : {0.55f, -0.6f}) parts.push_back({Leg(x, 0, ry + leg, lw), kMain, false});
  parts.push_back({{{0.4f, -ry * 0.6f},
                    {0.85f, -ry * 0.1f},
                    hc + cv::Point2f(head * 0.4f, 0.1f),
                    hc + cv::Point2f(-head * 0.7f, 0)},
                   kMain,
                   false});
  parts.push_back({EllipsePolygon({0.05f, ry * 0.5f}, {0.7f, ry * 0.4f}), kLight, true});
  for (int i = rng.uniform(0, 7); i > 0; --i)
    parts.push_back({EllipsePolygon({rng.uniform(-0.8f, 0.8f), rng.uniform(-ry, ry * 0.3f)},
                                    {rng.uniform(0.08f, 0.25f), rng.uniform(0.06f, 0.18f)},
                                    rng.uniform(0.0, 180.0)),
                     kDark, true});
  bool long_ears = rng.uniform(0, 2);
  for (float dx : {-0.25f, 0.1f}) {
    cv::Point2f base = hc + cv::Point2f(dx * head, -0.6f * head);
    parts.push_back({long_ears
                         ? EllipsePolygon(base + cv::Point2f(0, -0.5f * head),
                                          {0.18f * head, 0.65f * head}, rng.uniform(-25.0, 10.0))
                         : Polygon{base + cv::Point2f(-0.3f * head, 0.2f),
                                   base + cv::Point2f(0.3f * head, 0.2f),
                                   base + cv::Point2f(-0.1f * head, -0.7f * head)},
                     kDark, false});
  }
  parts.push_back({EllipsePolygon(hc, {head * 1.1f, head * 0.85f}), kMain, false});
  parts.push_back(
      {EllipsePolygon(hc + cv::Point2f(head * 0.9f, head * 0.25f), {head * 0.5f, head * 0.35f}),
       kLight, false});
  parts.push_back(
      {EllipsePolygon(hc + cv::Point2f(head * 0.35f, -head * 0.2f), {head * 0.12f, head * 0.12f}),
       kEye, false});
  return parts;
}

// The figure's paints: the main colour at the look's luminance, one lighter and one darker than
// both it and the ground, the far legs in shade.
std::vector<cv::Scalar> Paints(const Look& look, cv::RNG& rng) {
  cv::Scalar main = HueColour(rng.uniform(0.0, 360.0), rng.uniform(0.1, 0.8), look.main);
  double light = std::min(248.0, std::max(look.main, look.ground) + rng.uniform(40.0, 90.0));
  double dark = std::max(8.0, std::min(look.main, look.ground) - rng.uniform(40.0, 90.0));
  cv::Scalar pale = HueColour(rng.uniform(20.0, 60.0), rng.uniform(0.0, 0.3), light);
  return {main,
          main * 0.72,
          pale,
          HueColour(rng.uniform(0.0, 360.0), rng.uniform(0.0, 0.5), dark),
          {12, 12, 14}};
}

cv::Rect2f Bounds(const std::vector<Part>& parts) {
  std::vector<cv::Point2f> all;
  for (const auto& part : parts) all.insert(all.end(), part.shape.begin(), part.shape.end());
  return cv::boundingRect(all);
}

// Brush marks and the light from above: gains on the painted colour.
void Brushwork(Sprite& sprite, double unit, cv::RNG& rng) {
  cv::Size size = sprite.colour.size();
  cv::Mat gain =
      1.0 + SmoothNoise(size, std::max(2.0, unit * 0.03), rng) * 0.06 +
      StreakNoise(size, std::max(3.0, unit * 0.15), std::max(1.5, unit * 0.02), rng) * 0.05;
  for (int y = 0; y < size.height; ++y) {
    cv::Mat row = gain.row(y);
    row *= 1.08 - 0.18 * y / size.height;
  }
  MultiplyBy(sprite.colour, gain);
}

void Outline(Sprite& sprite, const cv::Scalar& ink, double unit) {
  cv::Mat solid = sprite.alpha > 0.5, line = cv::Mat::zeros(solid.size(), CV_8U);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(solid, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  cv::drawContours(line, contours, -1, cv::Scalar(255), std::max(1, cvRound(unit * 0.025)),
                   cv::LINE_AA);
  Paint(sprite, line & solid, ink);  // inside the silhouette, so the outline keeps its extent
}

}  // namespace

Sprite MakeFigure(double area, const Look& look, cv::RNG& rng) {
  std::vector<Part> parts = Animal(rng);
  std::vector<cv::Scalar> paints = Paints(look, rng);
  cv::Rect2f bounds = Bounds(parts);
  float unit = static_cast<float>(std::sqrt(area / (bounds.width * bounds.height)));
  cv::Size canvas(cvCeil(bounds.width * unit) + 8, cvCeil(bounds.height * unit) + 8);
  cv::Point2f offset = -bounds.tl() * unit + cv::Point2f(4, 4);
  Sprite sprite = EmptySprite(canvas);
  cv::Mat body = cv::Mat::zeros(canvas, CV_8U);
  FillPolygon(body, Transformed(parts[kBody].shape, unit, offset));
  for (const auto& part : parts) {
    cv::Mat mask = cv::Mat::zeros(canvas, CV_8U);
    FillPolygon(mask, Transformed(part.shape, unit, offset));
    if (part.on_body) mask &= body;
    Paint(sprite, mask, paints[part.paint]);
  }
  Brushwork(sprite, unit, rng);
  if (rng.uniform(0.0, 1.0) < 0.4) Outline(sprite, paints[kDark] * 0.6, unit);
  if (rng.uniform(0, 2)) {
    cv::flip(sprite.colour, sprite.colour, 1);
    cv::flip(sprite.alpha, sprite.alpha, 1);
  }
  return sprite;
}

}  // namespace outcrop_bench
