/*
 * Paints the parts of a scan that are not prints, in floating point until the last step. The calls
 * follow the physical layers: BlankPage, LayLid, the caller's prints, ScatterDust so that dust
 * lies over paper and prints alike, then ScanOut for the lamp, softness and sensor. LayLid's
 * rectangle tells the caller what to keep clear. Lengths in millimetres become pixels through
 * per_mm, and the landscape flag decides which axis the head travels along.
 */
#include "scene_scan_page.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "scene_paint.h"

namespace outcrop_bench {

namespace {

// Rises from 0 at a to 1 at b, level at both ends and 0.5 midway. It needs a < b, as b - a is the
// divisor.
double SmoothStep(double a, double b, double t) {
  double u = std::clamp((t - a) / (b - a), 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// Lowers gain to 1 - strength where the shape lies (a speck on the glass hides that much light).
void Darken(cv::Mat& gain, const Polygon& shape, double strength) {
  cv::Rect box = cv::boundingRect(shape);
  // Two pixels of room for the shape's soft edge, then clipped, since specks and hairs may start
  // at the page's border or run past it.
  box = cv::Rect(box.x - 2, box.y - 2, box.width + 4, box.height + 4) &
        cv::Rect(0, 0, gain.cols, gain.rows);
  if (box.empty()) return;
  cv::Mat mask = cv::Mat::zeros(box.size(), CV_8U), shade;
  FillPolygon(mask, Transformed(shape, 1, -cv::Point2f(box.tl())));
  // Maps mask 0 to 1 and 255 to 1 - strength: at strength 0.6 a fully covered pixel gets 0.4.
  mask.convertTo(shade, CV_32F, -strength / 255, 1.0);
  cv::Mat under = gain(box);
  // The minimum, not a product, so where two specks overlap the darker one counts alone.
  cv::min(under, shade, under);
}

// A hair or lint thread: a line that wanders as it goes, `mm` long.
Polygon Hair(cv::Point2f start, double mm, double per_mm, cv::RNG& rng) {
  Polygon line{start};
  // The length is measured along the path in 24 equal steps: 12 mm at 10 pixels per mm gives steps
  // of 5 pixels. Each turn adds to the last heading, so the line curves instead of jittering.
  double heading = rng.uniform(0.0, 2 * CV_PI), step = mm * per_mm / 24;
  for (int i = 0; i < 24; ++i) {
    heading += rng.gaussian(0.18);
    line.push_back(line.back() + cv::Point2f(static_cast<float>(step * std::cos(heading)),
                                             static_cast<float>(step * std::sin(heading))));
  }
  return line;
}

// The lamp's light: it falls off towards the lamp's ends (across the head), drifts a little
// along the head's travel, and is faintly blotchy.
cv::Mat Unevenness(cv::Size size, bool landscape, cv::RNG& rng) {
  double fall = rng.uniform(0.01, 0.04), tilt = rng.uniform(-0.02, 0.02);
  cv::Mat gain(size, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    float* row = gain.ptr<float>(y);
    double v = 2.0 * y / size.height - 1;
    for (int x = 0; x < size.width; ++x) {
      double u = 2.0 * x / size.width - 1;
      double across = landscape ? v : u, along = landscape ? u : v;
      // The fourth power keeps the middle flat: with fall 0.04 the loss is 0.25% halfway out and
      // 4% at the end.
      row[x] = static_cast<float>((1 - fall * std::pow(across, 4)) * (1 + tilt * along));
    }
  }
  return gain + SmoothNoise(size, std::max(size.width, size.height) / 4.0, rng) * 0.006;
}

// Each sensor element's own small offset, repeated along the head's travel.
cv::Mat Streaks(cv::Size size, bool landscape, double sigma, cv::RNG& rng) {
  // One value per sensor element: a single row repeated downwards on an upright page, a single
  // column repeated sideways on a landscape one.
  cv::Mat line = landscape ? PixelNoise({1, size.height}, sigma, rng)
                           : PixelNoise({size.width, 1}, sigma, rng);
  cv::Mat out;
  cv::repeat(line, landscape ? 1 : size.height, landscape ? size.width : 1, out);
  return out;
}

}  // namespace

cv::Mat BlankPage(cv::Size size, const cv::Scalar& paper, double per_mm, cv::RNG& rng) {
  cv::Mat page(size, CV_32FC3, paper);
  AddTo(page, SmoothNoise(size, size.width / 5.0, rng) * 0.8 +
                  SmoothNoise(size, std::max(1.5, 0.3 * per_mm), rng) * 0.6);
  return page;
}

cv::Rect LayLid(cv::Mat& page, LidSide side, double mm, double per_mm, cv::RNG& rng) {
  if (side == LidSide::kNone) return {};
  bool top = side == LidSide::kTop;
  int along = top ? page.cols : page.rows;
  // The strip runs from w0 to w1 along its edge, so its inner border is usually slanted.
  double w0 = mm * per_mm, w1 = w0 * rng.uniform(0.5, 1.4), soft = rng.uniform(0.3, 1.0) * per_mm;
  double dark = rng.uniform(35.0, 95.0), tint = rng.uniform(-3.0, 3.0);
  // Deep enough for the wider end and its soft border, but at most a quarter of the page's shorter
  // side.
  int reach = std::min(cvCeil(std::max(w0, w1) + 2 * soft) + 1, std::min(page.cols, page.rows) / 4);
  cv::Mat mottle = SmoothNoise({along, reach}, 4 * per_mm, rng);
  for (int t = 0; t < along; ++t) {
    double width = w0 + (w1 - w0) * t / along;
    for (int d = 0; d < reach; ++d) {
      double cover = 1 - SmoothStep(width - soft, width + soft, d);
      // Farther from the lamp towards the frame's edge, so darker there.
      double shade = dark * (0.6 + 0.4 * std::min(1.0, d / width)) + 2 * mottle.at<float>(d, t);
      // t runs along the edge and d inwards from it, so on the right-hand side d counts back from
      // the last column.
      int x = top ? t : side == LidSide::kLeft ? d : page.cols - 1 - d, y = top ? d : t;
      cv::Vec3f& p = page.at<cv::Vec3f>(y, x);
      cv::Vec3f lid(static_cast<float>(shade - tint), static_cast<float>(shade),
                    static_cast<float>(shade + tint));
      p = p * static_cast<float>(1 - cover) + lid * static_cast<float>(cover);
    }
  }
  // The rectangle spans the whole edge and includes the soft border; FreeZone tells the side from
  // its width and x.
  if (top) return {0, 0, page.cols, reach};
  return {side == LidSide::kLeft ? 0 : page.cols - reach, 0, reach, page.rows};
}

void ScatterDust(cv::Mat& page, double per_mm, cv::RNG& rng) {
  // Dust gathers in one gain map, applied once at the end, so that Darken can compare overlapping
  // shapes.
  cv::Mat gain(page.size(), CV_32F, cv::Scalar(1));
  auto anywhere = [&] {
    return cv::Point2f(rng.uniform(0.0f, static_cast<float>(page.cols)),
                       rng.uniform(0.0f, static_cast<float>(page.rows)));
  };
  for (int i = rng.uniform(10, 60); i > 0; --i) {
    float r = static_cast<float>(std::max(0.5, rng.uniform(0.04, 0.2) * per_mm));
    Darken(
        gain,
        EllipsePolygon(anywhere(), {r, r * rng.uniform(0.6f, 1.0f)}, rng.uniform(0.0, 180.0), 16),
        rng.uniform(0.3, 0.85));
  }
  for (int i = rng.uniform(0, 4); i > 0; --i) {
    float width = static_cast<float>(std::max(0.8, rng.uniform(0.05, 0.15) * per_mm));
    Darken(gain, StrokePolygon(Hair(anywhere(), rng.uniform(3.0, 20.0), per_mm, rng), width),
           rng.uniform(0.3, 0.75));
  }
  MultiplyBy(page, gain);
}

cv::Mat ScanOut(cv::Mat page, bool landscape, cv::RNG& rng) {
  // The light scales the page before the noise is added, so the noise is equally strong in bright
  // and dim parts. The blur also comes first, or it would soften the noise and streaks.
  MultiplyBy(page, Unevenness(page.size(), landscape, rng));
  cv::GaussianBlur(page, page, cv::Size(0, 0), rng.uniform(0.5, 0.8));
  double sigma = rng.uniform(0.8, 2.0);
  AddTo(page, PixelNoise(page.size(), sigma, rng) +
                  Streaks(page.size(), landscape, sigma * rng.uniform(0.15, 0.4), rng));
  return NoisyEightBits(page, sigma * 0.4, rng);
}

}  // namespace outcrop_bench
