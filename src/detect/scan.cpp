#include "detect/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/regions.h"
#include "detect/ring.h"

namespace outcrop {
namespace {

constexpr int kChannels = 3;  // L, a, b
// The 3x3 Sobel's weights sum to 8 on a side: scaled by 1/8 it gives a step's height per pixel.
constexpr int kSobel = 3;
constexpr double kSobelScale = 0.125;

// The ring's median colour per channel (every pixel of it), and its spread about it.
cv::Vec3d PageColour(const cv::Mat& lab, const Tuning& tuning, double& noise) {
  std::array<std::vector<float>, kChannels> ch;
  for (const cv::Point& p : RingPoints(lab.size(), RingWidth(lab.size(), tuning.ring), 1))
    for (int c = 0; c < kChannels; ++c) ch[c].push_back(lab.at<cv::Vec3f>(p)[c]);
  // Each median reorders its channel's samples on its own, so the spread below pairs channel
  // values of different ring pixels: wider than the page's own noise. The scan detector's levels
  // were set with this spread; a spread of whole pixels must come with levels measured anew.
  cv::Vec3d page(Median(ch[0]), Median(ch[1]), Median(ch[2]));
  std::vector<double> dist(ch[0].size());
  for (size_t i = 0; i < dist.size(); ++i)
    dist[i] = static_cast<float>(std::sqrt(std::pow(ch[0][i] - page[0], 2) +
                                           std::pow(ch[1][i] - page[1], 2) +
                                           std::pow(ch[2][i] - page[2], 2)));
  noise = Spread(dist, tuning.scan.noise_floor);
  return page;
}

}  // namespace

cv::Mat PageDistance(const cv::Mat& colour, const Tuning& tuning) {
  const ScanParams& p = tuning.scan;
  cv::Mat smooth, lab;
  cv::GaussianBlur(colour, smooth, cv::Size(), BlurSigma(colour.size(), p.blur_per_side));
  smooth.convertTo(smooth, CV_32FC3, 1.0 / kFullValue);
  cv::cvtColor(smooth, lab, cv::COLOR_BGR2Lab);
  double noise = p.noise_floor;
  cv::Vec3d page = PageColour(lab, tuning, noise);
  // The lightness edges: a print's rim is an edge even where its border matches the page.
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  cv::Mat gx, gy, edge;
  cv::Sobel(planes[0], gx, CV_32F, 1, 0, kSobel, kSobelScale);
  cv::Sobel(planes[0], gy, CV_32F, 0, 1, kSobel, kSobelScale);
  cv::magnitude(gx, gy, edge);
  cv::Mat out(colour.size(), CV_8UC1);
  double gain = kFullValue / (p.full_scale * noise);
  const double edge_weight = p.edge_weight * p.edge_span;
  for (int y = 0; y < lab.rows; ++y) {
    const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
    const float* e = edge.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < lab.cols; ++x) {
      double dl = row[x][0] - page[0], da = row[x][1] - page[1], db = row[x][2] - page[2];
      double d = std::max(std::sqrt(dl * dl + da * da + db * db), edge_weight * e[x]);
      o[x] = cv::saturate_cast<uchar>(d * gain);
    }
  }
  return out;
}

void ScanMask(const cv::Mat& distance, const Threshold& t, const Tuning& tuning, cv::Mat& mask) {
  const ScanParams& p = tuning.scan;
  FilledRegions(distance, t, p.close_per_side, mask);
  // Dust and lint that the closing joined to a print's edge come off again.
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                   RoundKernel(OddKernel(distance.size(), p.open_per_side)));
}

Threshold ScanThreshold(const Tuning& tuning) {
  return {tuning.scan.level, kFullValue, cv::THRESH_BINARY};
}

}  // namespace outcrop
