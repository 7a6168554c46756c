#include "scene_grounds.h"

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

#include "scene_paint.h"

namespace outcrop_bench {

namespace {

// A gain that varies along y only, as a CV_32F image.
cv::Mat RowGain(cv::Size size, const std::function<float(float)>& of_y) {
  cv::Mat column(size.height, 1, CV_32F), out;
  for (int y = 0; y < size.height; ++y)
    column.at<float>(y) = of_y(static_cast<float>(y) / size.height);
  cv::repeat(column, 1, size.width, out);
  return out;
}

float SmoothStep(float a, float b, float t) {
  float u = std::clamp((t - a) / (b - a), 0.0f, 1.0f);
  return u * u * (3 - 2 * u);
}

// Seamless paper: the sheet curves from the wall behind down onto the table, so its brightness
// changes smoothly along the picture's height; faint mottling and the paper's fibres.
cv::Mat WhitePaper(cv::Size size, cv::RNG& rng) {
  double tint = rng.uniform(-5.0, 5.0), level = rng.uniform(236.0, 250.0);
  cv::Mat out(size, CV_32FC3, cv::Scalar(level - tint, level, level + tint * 0.6));
  float low = static_cast<float>(rng.uniform(0.82, 0.95)),
        start = static_cast<float>(rng.uniform(0.05, 0.5));
  float end = start + static_cast<float>(rng.uniform(0.3, 0.7));
  bool darker_below = rng.uniform(0.0, 1.0) < 0.3;
  MultiplyBy(out, RowGain(size, [&](float t) {
               float s = SmoothStep(start, end, t);
               return low + (1 - low) * (darker_below ? 1 - s : s);
             }));
  AddTo(out, SmoothNoise(size, size.width / 6.0, rng) * 1.5 + SmoothNoise(size, 2.0, rng) * 0.8);
  return out;
}

// Dark cloth: a fine weave, loose fibres and the broad light and shade of its folds.
cv::Mat DarkCloth(cv::Size size, cv::RNG& rng) {
  static const std::vector<cv::Scalar> kCloths = {{24, 22, 22}, {58, 32, 22}, {32, 50, 26},
                                                  {34, 26, 72}, {48, 46, 44}, {62, 30, 44},
                                                  {20, 30, 40}};
  cv::Mat out(size, CV_32FC3, Pick(kCloths, rng) * rng.uniform(0.75, 1.25));
  double scale = size.width / 1600.0, period = rng.uniform(3.0, 6.0) * scale;
  double weave = rng.uniform(0.08, 0.18);
  cv::Mat gain(size, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    float sy = static_cast<float>(std::sin(2 * CV_PI * y / period));
    float* row = gain.ptr<float>(y);
    for (int x = 0; x < size.width; ++x)
      row[x] =
          1 + static_cast<float>(weave) * sy * static_cast<float>(std::sin(2 * CV_PI * x / period));
  }
  gain +=
      SmoothNoise(size, period * 1.5, rng) * 0.06 + SmoothNoise(size, size.width / 5.0, rng) * 0.12;
  MultiplyBy(out, gain);
  AddTo(out, SmoothNoise(size, 1.5, rng) * 1.2);
  return out;
}

// Mid-gray card: an even tone, faint mottling and grain.
cv::Mat GrayCard(cv::Size size, cv::RNG& rng) {
  double level = rng.uniform(105.0, 155.0);
  cv::Mat out(size, CV_32FC3,
              cv::Scalar(level + rng.uniform(-4.0, 4.0), level, level + rng.uniform(-4.0, 4.0)));
  AddTo(out, SmoothNoise(size, size.width / 5.0, rng) * 1.2 + SmoothNoise(size, 2.0, rng) * 1.2);
  return out;
}

// One wooden board's grain: rings that wander (warp), thin dark lines, and streaks along x.
cv::Mat WoodGain(cv::Size size, cv::RNG& rng) {
  double scale = size.width / 1600.0;
  double period = rng.uniform(6.0, 16.0) * scale, sharp = rng.uniform(3.0, 8.0);
  cv::Mat warp = StreakNoise(size, size.width / 3.0, size.height / 6.0, rng) *
                 (rng.uniform(10.0, 40.0) * scale);
  cv::Mat streak = StreakNoise(size, 60 * scale, 1.5 * scale, rng);
  double board = size.height / rng.uniform(2.5, 6.0), phase = rng.uniform(0.0, 100.0);
  cv::Mat gain(size, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    int plank = static_cast<int>(y / board);
    double plank_gain = 1 + 0.07 * std::sin(plank * 2.7 + phase);
    bool seam = std::fmod(y, board) < 1.5 * scale;
    const float* w = warp.ptr<float>(y);
    const float* s = streak.ptr<float>(y);
    float* row = gain.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) {
      double ring = 0.5 + 0.5 * std::sin(2 * CV_PI * (y + w[x] + plank * 37.0) / period);
      double g = plank_gain * (1 - 0.2 * std::pow(ring, sharp) + 0.05 * s[x]);
      row[x] = static_cast<float>(seam ? g * 0.5 : g);
    }
  }
  return gain;
}

// A wooden table top: warm boards, the grain running along the boards, a faint sheen.
cv::Mat WoodTable(cv::Size size, cv::RNG& rng) {
  static const std::vector<cv::Scalar> kWoods = {{95, 150, 195}, {70, 135, 190},  {45, 75, 115},
                                                 {55, 90, 160},  {130, 180, 215}, {60, 105, 150}};
  bool across = rng.uniform(0.0, 1.0) < 0.3;  // boards running along the picture's height
  cv::Size board_size = across ? cv::Size(size.height, size.width) : size;
  cv::Mat gain = WoodGain(board_size, rng);
  if (across) cv::transpose(gain, gain);
  cv::Mat out(size, CV_32FC3, Pick(kWoods, rng) * rng.uniform(0.85, 1.15));
  MultiplyBy(out, gain + SmoothNoise(size, size.width / 4.0, rng) * 0.05);
  return out;
}

}  // namespace

const std::vector<std::string>& GroundNames() {
  static const std::vector<std::string> names = {"paper", "cloth", "card", "wood"};
  return names;
}

cv::Mat MakeGround(const std::string& name, cv::Size size, cv::RNG& rng) {
  static const std::map<std::string, cv::Mat (*)(cv::Size, cv::RNG&)> kGrounds = {
      {"paper", WhitePaper}, {"cloth", DarkCloth}, {"card", GrayCard}, {"wood", WoodTable}};
  auto it = kGrounds.find(name);
  if (it == kGrounds.end()) throw std::invalid_argument("no ground " + name);
  return it->second(size, rng);
}

}  // namespace outcrop_bench
