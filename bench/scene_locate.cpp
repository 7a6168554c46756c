#include "scene_locate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace outcrop_bench {

namespace {

constexpr size_t kSmallCutOut = 64 * 64;  // pixels
// Mean difference per channel above which a place found does not hold a cut-out that was only
// encoded again (JPEG at the quality the program writes differs by little more than 1).
constexpr double kReencoded = 2.0;

// The sum of squared differences between cut and the source at top-left `at`, over every
// step-th row and column.
int64_t Ssd(const cv::Mat& source, const cv::Mat& cut, cv::Point at, int step) {
  int64_t sum = 0;
  for (int y = 0; y < cut.rows; y += step) {
    const uchar* s = source.ptr<uchar>(at.y + y) + at.x;
    const uchar* c = cut.ptr<uchar>(y);
    for (int x = 0; x < cut.cols; x += step) {
      int d = s[x] - c[x];
      sum += d * d;
    }
  }
  return sum;
}

// The best top-left within `radius` of guess, by the sampled difference.
cv::Point BestNear(const cv::Mat& source, const cv::Mat& cut, cv::Point guess, int radius,
                   int step) {
  cv::Point best = guess;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (int y = std::max(0, guess.y - radius);
       y <= std::min(source.rows - cut.rows, guess.y + radius); ++y)
    for (int x = std::max(0, guess.x - radius);
         x <= std::min(source.cols - cut.cols, guess.x + radius); ++x)
      if (int64_t d = Ssd(source, cut, {x, y}, step); d < least) least = d, best = {x, y};
  return best;
}

// A first guess from copies reduced by `factor`, matched in whole.
cv::Point CoarseGuess(const cv::Mat& source, const cv::Mat& cut, int factor) {
  cv::Mat small_source, small_cut, score;
  cv::resize(source, small_source, cv::Size(source.cols / factor, source.rows / factor), 0, 0,
             cv::INTER_AREA);
  cv::resize(cut, small_cut, cv::Size(cut.cols / factor, cut.rows / factor), 0, 0, cv::INTER_AREA);
  cv::matchTemplate(small_source, small_cut, score, cv::TM_SQDIFF);
  cv::Point least;
  cv::minMaxLoc(score, nullptr, nullptr, &least, nullptr);
  return least * factor;
}

cv::Mat Gray(const cv::Mat& colour) {
  cv::Mat gray;
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

}  // namespace

std::optional<Located> LocateCutOut(const cv::Mat& source, const cv::Mat& cut) {
  if (cut.empty() || cut.cols > source.cols || cut.rows > source.rows) return std::nullopt;
  cv::Mat s = Gray(source), c = Gray(cut);
  // Reduced so that the source is about 500 pixels across, while the cut-out keeps at least 12.
  int factor = std::clamp(
      std::min(cvCeil(std::max(s.cols, s.rows) / 500.0), std::min(c.cols, c.rows) / 12), 1, 64);
  cv::Point at;
  if (factor > 1) {
    int step = std::max(1, std::min(c.cols, c.rows) / 300);
    at = BestNear(s, c, CoarseGuess(s, c, factor), factor + 1, step);
  } else {
    at = CoarseGuess(s, c, 1);
  }
  at = BestNear(s, c, at, 1, 1);
  auto difference = [&](cv::Point p) {
    return cv::norm(source(cv::Rect(p, cut.size())), cut, cv::NORM_L1) /
           (static_cast<double>(cut.total()) * cut.channels());
  };
  double least = difference(at);
  // A small cut-out of an even stretch matches many places on the reduced gray copies, and a
  // larger one of fine texture may too: where the place found does not hold a small one exactly,
  // or a larger one as an encoding would leave it, the whole source is searched in colour at
  // full size.
  if ((least > 0 && cut.total() <= kSmallCutOut) || least > kReencoded) {
    cv::Mat score;
    cv::matchTemplate(source, cut, score, cv::TM_SQDIFF);
    cv::Point best;
    cv::minMaxLoc(score, nullptr, nullptr, &best, nullptr);
    if (double d = difference(best); d < least) least = d, at = best;
  }
  return Located{cv::Rect(at, cut.size()), least};
}

double IoU(const cv::Rect& a, const cv::Rect& b) {
  double common = (a & b).area(), all = static_cast<double>(a.area()) + b.area() - common;
  return all > 0 ? common / all : 0;
}

}  // namespace outcrop_bench
