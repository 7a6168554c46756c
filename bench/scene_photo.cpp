/*
 * Paints one product photo and records where its object lies. MakeProductPhoto makes the ground,
 * takes its mean luminance into the choice of the object's look, fits the object into the frame
 * and darkens the ground with two shadows before laying the object over it. The truth comes from
 * the object's own coverage. Light, cast, softness and noise come last, so they fall on object and
 * ground alike, and one rng runs through it all, so an added draw changes what follows.
 */
#include "scene_photo.h"

#include <opencv2/imgproc.hpp>

#include "scene_grounds.h"

namespace outcrop_bench {

namespace {

// The random main luminance is drawn for each tone and then replaced for near, dark and light.
// With near, a ground of 245 and a draw of +20 give 265, held to 250.
Look LookFor(const std::string& tone, double ground, cv::RNG& rng) {
  Look look{ground, rng.uniform(15.0, 240.0), tone == "near", tone != "any"};
  if (tone == "near") look.main = std::clamp(ground + rng.uniform(-20.0, 20.0), 8.0, 250.0);
  if (tone == "dark") look.main = rng.uniform(25.0, 70.0);
  if (tone == "light") look.main = rng.uniform(190.0, 235.0);
  return look;
}

// The sprite, made smaller if it would not fit the frame with a margin.
Sprite Fitted(Sprite sprite, cv::Size frame, int margin) {
  // The tighter side decides: a 1200 by 400 sprite in a 1000 by 800 frame with margin 16 gets the
  // lesser of 968/1200 and 768/400, about 0.81. The cap at 1 keeps small sprites as they are.
  double fit =
      std::min(1.0, std::min(static_cast<double>(frame.width - 2 * margin) / sprite.alpha.cols,
                             static_cast<double>(frame.height - 2 * margin) / sprite.alpha.rows));
  if (fit >= 1) return sprite;
  cv::resize(sprite.colour, sprite.colour, cv::Size(), fit, fit, cv::INTER_AREA);
  // Resized to the colour's new size, not by the factor, so that the two layers cannot come out a
  // pixel apart.
  cv::resize(sprite.alpha, sprite.alpha, sprite.colour.size(), 0, 0, cv::INTER_AREA);
  for (auto& p : sprite.corners) p *= fit;
  return sprite;
}

// Darkens the ground under a blurred, shifted copy of the object's coverage. The blur is done
// on a reduced copy, since a soft shadow on a 12 MP frame is tens of pixels wide.
void CastShadow(cv::Mat& ground, const cv::Mat& alpha, cv::Point at, cv::Point2f offset,
                double blur, double strength) {
  int reach = cvCeil(3 * blur + std::max(std::abs(offset.x), std::abs(offset.y))) + 2;
  cv::Rect area =
      cv::Rect(at.x - reach, at.y - reach, alpha.cols + 2 * reach, alpha.rows + 2 * reach) &
      cv::Rect(0, 0, ground.cols, ground.rows);
  cv::Mat cover = cv::Mat::zeros(area.size(), CV_32F);
  cv::Rect place = cv::Rect(
      cv::Point(at.x + cvRound(offset.x), at.y + cvRound(offset.y)) - area.tl(), alpha.size());
  cv::Rect kept = place & cv::Rect(0, 0, area.width, area.height);
  alpha(kept - place.tl()).copyTo(cover(kept));
  // A blur of 40 gives a step of 10 and leaves a blur of 4 for the reduced copy; a blur of 4 or
  // less is done at full size.
  double step = std::max(1.0, blur / 4);
  cv::Mat small;
  cv::resize(cover, small, cv::Size(), 1 / step, 1 / step, cv::INTER_AREA);
  cv::GaussianBlur(small, small, cv::Size(0, 0), std::max(0.5, blur / step));
  cv::resize(small, cover, area.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat shaded = ground(area);
  MultiplyBy(shaded, 1.0 - cover * strength);
}

// The light: brighter towards where it comes from, darker into the corners.
cv::Mat LightGain(cv::Size size, double towards, double harder, cv::RNG& rng) {
  double slope = harder * rng.uniform(0.04, 0.2),
         vignette = std::min(0.7, harder * rng.uniform(0.08, 0.35));
  double cx = size.width / 2.0, cy = size.height / 2.0, diag = std::hypot(cx, cy);
  cv::Mat gain(size, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    float* row = gain.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) {
      // Measured in half diagonals, so the squares sum to 1 at a corner: a vignette of 0.35 leaves
      // 65 % of the light there.
      double u = (x - cx) / diag, v = (y - cy) / diag;
      row[x] = static_cast<float>((1 + slope * (u * std::cos(towards) + v * std::sin(towards))) *
                                  (1 - vignette * (u * u + v * v)));
    }
  }
  return gain;
}

// The camera: light, a colour cast, a little lens softness, the sensor's noise; then 8 bits.
cv::Mat Expose(cv::Mat scene, double towards, const Harder& harder, cv::RNG& rng) {
  MultiplyBy(scene, LightGain(scene.size(), towards, harder.light, rng));
  cv::Scalar cast(1 + rng.gaussian(0.025), 1 + rng.gaussian(0.02), 1 + rng.gaussian(0.025));
  if (rng.uniform(0.0, 1.0) < 0.2)
    cast = cv::Scalar(cast[0] * 0.92, cast[1], cast[2] * 1.06);  // warm lamps
  cv::multiply(scene, cast * rng.uniform(0.93, 1.05), scene);
  cv::GaussianBlur(scene, scene, cv::Size(0, 0),
                   rng.uniform(0.45, 0.8) * std::max(1.0, scene.cols / 1600.0));
  // One field shared by the three channels makes grain in brightness; a second of half the spread,
  // separate in each channel, makes grain in colour. Both follow the blur, which would smooth them
  // away.
  double sigma = harder.noise * rng.uniform(1.2, 3.5);
  AddTo(scene, PixelNoise(scene.size(), sigma, rng));
  return NoisyEightBits(scene, sigma * 0.5, rng);
}

}  // namespace

std::optional<Harder> HarderBy(const std::string& name) {
  if (name == "shadows") return Harder{2, 1, 1, 90};
  if (name == "light") return Harder{1, 2, 1, 90};
  if (name == "noise") return Harder{1, 1, 1.8, 70};
  if (name == "mixed") return Harder{1.5, 1.5, 1.4, 80};
  return std::nullopt;
}

Scene MakeProductPhoto(const PhotoPlan& plan, cv::RNG& rng) {
  cv::Mat ground = MakeGround(plan.ground, plan.frame, rng);
  double area = plan.share * plan.frame.area();
  Look look = LookFor(plan.tone, Luma(cv::mean(ground)), rng);
  int margin = cvRound(0.02 * std::min(plan.frame.width, plan.frame.height));
  Sprite sprite = Fitted(MakeObject(plan.kind, area, look, rng), plan.frame, margin);
  // The upper bound is exclusive, hence the + 1: a sprite 968 wide in a frame of 1000 with margin
  // 16 draws from 16 up to 17, which gives 16.
  cv::Point at(rng.uniform(margin, plan.frame.width - margin - sprite.alpha.cols + 1),
               rng.uniform(margin, plan.frame.height - margin - sprite.alpha.rows + 1));
  double towards = rng.uniform(0.0, 2 * CV_PI), size = std::sqrt(area);
  cv::Point2f away(static_cast<float>(-std::cos(towards)), static_cast<float>(-std::sin(towards)));
  double reach = plan.harder.shadows;
  CastShadow(ground, sprite.alpha, at,
             away * static_cast<float>(size * reach * rng.uniform(0.01, 0.045)),
             size * reach * rng.uniform(0.015, 0.05),
             std::min(0.8, std::sqrt(reach) * rng.uniform(0.25, 0.6)));
  CastShadow(ground, sprite.alpha, at, away * static_cast<float>(size * 0.003), size * 0.004 + 1,
             0.35);
  cv::Mat under = ground(cv::Rect(at, sprite.alpha.size()));
  // The sprite's colour is already multiplied by its coverage, so only the ground is scaled here:
  // under a coverage of 0.25 it keeps 75 %, and the colour is added unchanged.
  MultiplyBy(under, 1.0 - sprite.alpha);
  under += sprite.colour;
  TruthObject truth;
  truth.frame = plan.frame;
  truth.box = cv::boundingRect(sprite.alpha >= 0.5) + at;
  truth.kind = plan.kind;
  truth.ground = plan.ground;
  for (const auto& p : sprite.corners) truth.corners.push_back(p + cv::Point2f(at));
  return {Expose(ground, towards, plan.harder, rng), {truth}};
}

}  // namespace outcrop_bench
