// The round objects of metal and plastic: a coin, its relief lit from one side (emboss) under a
// gradient of reflected light, and a disc with its hole, clear hub and rainbow sheen.
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "scene_objects.h"

namespace outcrop_bench {

namespace {

struct Round {
  cv::Size size;
  cv::Point2f centre;
  float radius;
};

// A square canvas for a round object whose box covers about `area` pixels, with a small margin.
Round RoundCanvas(double area) {
  int side = cvRound(std::sqrt(area)) + 4;
  return {{side, side}, {(side - 1) / 2.0f, (side - 1) / 2.0f}, (side - 4) / 2.0f};
}

// Paints height h through the polygon onto a height map, covering what was there.
void Raise(cv::Mat& height, const Polygon& shape, float h) {
  cv::Mat mask = cv::Mat::zeros(height.size(), CV_8U), cover;
  FillPolygon(mask, shape);
  mask.convertTo(cover, CV_32F, 1.0 / 255);
  height = height.mul(1.0 - cover) + cover * h;
}

cv::Mat Circle(cv::Size size, cv::Point2f centre, float radius) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U), cover;
  FillPolygon(mask, EllipsePolygon(centre, {radius, radius}, 0, 192));
  mask.convertTo(cover, CV_32F, 1.0 / 255);
  return cover;
}

// The coin's relief: a raised rim, a ring of beads, lettering along the edge and a device in the
// middle (a head, a star or a numeral's strokes).
cv::Mat CoinRelief(cv::Size size, cv::Point2f c, float r, cv::RNG& rng) {
  cv::Mat height = cv::Mat::zeros(size, CV_32F);
  Raise(height, EllipsePolygon(c, {r, r}, 0, 192), 1.0f);
  Raise(height, EllipsePolygon(c, {r * 0.9f, r * 0.9f}, 0, 192), 0.3f);
  if (rng.uniform(0.0, 1.0) < 0.6)
    for (int i = 0, n = rng.uniform(40, 80); i < n; ++i) {
      double t = 2 * CV_PI * i / n;
      Raise(height,
            EllipsePolygon(c + cv::Point2f(std::cos(t), std::sin(t)) * r * 0.85f,
                           {r * 0.014f, r * 0.014f}, 0, 12),
            0.8f);
    }
  if (rng.uniform(0.0, 1.0) < 0.7)
    for (double t = 3.5; t < 6.0; t += rng.uniform(0.05, 0.12))
      Raise(height,
            EllipsePolygon(c + cv::Point2f(std::cos(t), std::sin(t)) * r * 0.74f,
                           {r * 0.012f, r * 0.05f}, t * 180 / CV_PI + 90, 8),
            0.6f);
  switch (rng.uniform(0, 3)) {
    case 0:  // a head in profile
      Raise(height, EllipsePolygon(c + cv::Point2f(0, r * 0.25f), {r * 0.22f, r * 0.3f}), 0.6f);
      Raise(height,
            EllipsePolygon(c + cv::Point2f(r * 0.03f, -r * 0.12f), {r * 0.3f, r * 0.36f}, 10),
            0.75f);
      Raise(height, EllipsePolygon(c + cv::Point2f(-r * 0.08f, -r * 0.22f), {r * 0.22f, r * 0.22f}),
            0.85f);
      break;
    case 1: {  // a star
      Polygon star;
      for (int i = 0; i < 10; ++i) {
        double t = CV_PI * i / 5 - CV_PI / 2;
        float rr = r * (i % 2 ? 0.22f : 0.52f);
        star.push_back(c + cv::Point2f(std::cos(t), std::sin(t)) * rr);
      }
      Raise(height, star, 0.75f);
      break;
    }
    default: {  // a numeral's strokes
      Polygon line;
      for (int i = 0; i < 4; ++i)
        line.push_back(c + cv::Point2f(rng.uniform(-0.35f, 0.35f), rng.uniform(-0.45f, 0.45f)) * r);
      Raise(height, StrokePolygon(line, r * 0.12f), 0.75f);
    }
  }
  cv::GaussianBlur(height, height, cv::Size(0, 0), std::max(0.8, r * 0.008));
  return height;
}

// The metal of the coin: its own colour, unless the look asks for a luminance.
cv::Scalar CoinMetal(const Look& look, cv::RNG& rng) {
  static const std::vector<cv::Scalar> kMetals = {{55, 165, 215},  {70, 150, 190}, {205, 205, 200},
                                                  {160, 160, 155}, {60, 105, 185}, {45, 70, 95},
                                                  {215, 215, 212}};
  cv::Scalar metal = Pick(kMetals, rng);
  if (look.near) return WithLuma({160, 160, 155}, look.main);
  if (look.asked) return WithLuma(metal, look.main);
  return metal * rng.uniform(0.8, 1.1);
}

}  // namespace

Sprite MakeCoin(double area, const Look& look, cv::RNG& rng) {
  auto [size, c, r] = RoundCanvas(area);
  int side = size.width;
  cv::Mat height = CoinRelief(size, c, r, rng), gx, gy;
  double steep = 3 * std::max(0.8, r * 0.008);
  cv::Sobel(height, gx, CV_32F, 1, 0, 3, steep / 8);
  cv::Sobel(height, gy, CV_32F, 0, 1, 3, steep / 8);
  double light = rng.uniform(0.0, 2 * CV_PI), sheen = rng.uniform(0.0, 2 * CV_PI);
  cv::Vec3f l(static_cast<float>(std::cos(light)), static_cast<float>(std::sin(light)), 0.9f);
  l /= cv::norm(l);
  cv::Vec3f half = l + cv::Vec3f(0, 0, 1);
  half /= cv::norm(half);
  cv::Mat shade(size, CV_32F), glint(size, CV_32F);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      cv::Vec3f n(-gx.at<float>(y, x), -gy.at<float>(y, x), 1);
      n /= cv::norm(n);
      float across =
          static_cast<float>(((x - c.x) * std::cos(sheen) + (y - c.y) * std::sin(sheen)) / r);
      shade.at<float>(y, x) = (0.45f + 0.75f * std::max(0.0f, n.dot(l))) * (1 + 0.25f * across);
      glint.at<float>(y, x) = 90 * std::pow(std::max(0.0f, n.dot(half)), 30.0f);
    }
  shade =
      shade.mul(1.0 + SmoothNoise(size, r / 3, rng) * 0.06 + StreakNoise(size, 8, 1, rng) * 0.03);
  Sprite sprite = EmptySprite(size);
  sprite.alpha = Circle(size, c, r);
  sprite.colour.setTo(CoinMetal(look, rng));
  MultiplyBy(sprite.colour, shade);
  AddTo(sprite.colour, glint);
  MultiplyBy(sprite.colour, sprite.alpha);
  return sprite;
}

namespace {

// The face of a disc: the recorded side with its rainbow lobe where the light catches it, or the
// printed label side.
cv::Scalar DiscBase(const Look& look, bool label, cv::RNG& rng) {
  if (label)
    return look.asked ? HueColour(rng.uniform(0.0, 360.0), rng.uniform(0.0, 0.8), look.main)
                      : HueColour(rng.uniform(0.0, 360.0), rng.uniform(0.0, 0.8),
                                  rng.uniform(30.0, 240.0));
  static const std::vector<cv::Scalar> kFaces = {
      {200, 198, 195}, {185, 190, 190}, {70, 170, 210}, {40, 34, 30}};
  cv::Scalar face = Pick(kFaces, rng);
  return look.asked ? WithLuma(face, look.main) : face;
}

}  // namespace

Sprite MakeDisc(double area, const Look& look, cv::RNG& rng) {
  auto [size, c, r] = RoundCanvas(area);
  int side = size.width;
  bool label = rng.uniform(0.0, 1.0) < 0.3;
  cv::Scalar base = DiscBase(look, label, rng), plastic(205, 205, 200);
  double light = rng.uniform(0.0, CV_PI), width = rng.uniform(0.12, 0.35),
         hue0 = rng.uniform(0.0, 6.3);
  cv::Mat colour(size, CV_32FC3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      double dx = x - c.x, dy = y - c.y, rr = std::hypot(dx, dy) / r, t = std::atan2(dy, dx);
      double off = std::remainder(t - light, CV_PI),
             lobe = label ? 0 : std::exp(-off * off / (2 * width * width));
      double hue = hue0 + rr * 9;
      cv::Scalar rainbow(130 + 110 * std::cos(hue), 130 + 110 * std::cos(hue + 2.1),
                         130 + 110 * std::cos(hue + 4.2));
      cv::Scalar px = base * ((0.85 + 0.12 * std::cos(2 * (t - light))) * (1 - 0.6 * lobe)) +
                      rainbow * (0.75 * lobe);
      if (rr < 0.19)
        px = plastic;
      else if (rr < 0.3)
        px = base * (rr < 0.28 ? 0.95 : 0.75);
      else if (rr > 0.985)
        px = base * 0.7;
      colour.at<cv::Vec3f>(y, x) = cv::Vec3f(static_cast<float>(px[0]), static_cast<float>(px[1]),
                                             static_cast<float>(px[2]));
    }
  // Coverage: the whole disc, less the hole, with the clear hub half showing what lies beneath.
  cv::Mat alpha = Circle(size, c, r) - Circle(size, c, r * 0.125f);
  cv::Mat hub = Circle(size, c, r * 0.19f) - Circle(size, c, r * 0.125f);
  alpha -= hub * 0.55;
  Sprite sprite = EmptySprite(size);
  sprite.colour = colour;
  MultiplyBy(sprite.colour, alpha);
  sprite.alpha = alpha;
  return sprite;
}

}  // namespace outcrop_bench
