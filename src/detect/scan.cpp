#include "detect/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/ground.h"

namespace outcrop {
namespace {

constexpr double kNoiseFloor = 0.6;  // Lab units: a flatbed's page after smoothing
constexpr double kFullScale = 40;    // this many noise units of difference give 255
constexpr double kEdgeWeight = 0.5;  // an edge of this many units counts as that much difference

double Median(std::vector<float>& v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The ring's median colour per channel, and its spread about it.
cv::Vec3d PageColour(const cv::Mat& lab, double& noise) {
  int ring = RingWidth(lab.size());
  std::array<std::vector<float>, 3> ch;
  for (int y = 0; y < lab.rows; ++y) {
    const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
    bool edge_row = y < ring || y >= lab.rows - ring;
    for (int x = 0; x < lab.cols; ++x) {
      if (!edge_row && x == ring) x = std::max(ring, lab.cols - ring);  // the sides only
      for (int c = 0; c < 3; ++c) ch[c].push_back(row[x][c]);
    }
  }
  cv::Vec3d page(Median(ch[0]), Median(ch[1]), Median(ch[2]));
  std::vector<float> dist(ch[0].size());
  for (size_t i = 0; i < dist.size(); ++i)
    dist[i] = static_cast<float>(std::sqrt(std::pow(ch[0][i] - page[0], 2) +
                                           std::pow(ch[1][i] - page[1], 2) +
                                           std::pow(ch[2][i] - page[2], 2)));
  noise = std::max(kNoiseFloor, 1.4826 * Median(dist));
  return page;
}

}  // namespace

cv::Mat PageDistance(const cv::Mat& colour) {
  cv::Mat smooth, lab;
  double sigma = std::max(1.0, std::min(colour.cols, colour.rows) / 500.0);
  cv::GaussianBlur(colour, smooth, cv::Size(), sigma);
  smooth.convertTo(smooth, CV_32FC3, 1.0 / 255);
  cv::cvtColor(smooth, lab, cv::COLOR_BGR2Lab);
  double noise = kNoiseFloor;
  cv::Vec3d page = PageColour(lab, noise);
  // The lightness edges: a print's rim is an edge even where its border matches the page.
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  cv::Mat gx, gy, edge;
  cv::Sobel(planes[0], gx, CV_32F, 1, 0, 3, 0.125);
  cv::Sobel(planes[0], gy, CV_32F, 0, 1, 3, 0.125);
  cv::magnitude(gx, gy, edge);
  cv::Mat out(colour.size(), CV_8UC1);
  double gain = 255.0 / (kFullScale * noise);
  for (int y = 0; y < lab.rows; ++y) {
    const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
    const float* e = edge.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < lab.cols; ++x) {
      double dl = row[x][0] - page[0], da = row[x][1] - page[1], db = row[x][2] - page[2];
      double d = std::max(std::sqrt(dl * dl + da * da + db * db), kEdgeWeight * 4 * e[x]);
      o[x] = cv::saturate_cast<uchar>(d * gain);
    }
  }
  return out;
}

void ScanMask(const cv::Mat& distance, const Threshold& t, cv::Mat& mask) {
  cv::Mat raw;
  cv::threshold(distance, raw, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
  int k = std::max(3, std::min(distance.cols, distance.rows) / 150) | 1;
  cv::morphologyEx(raw, raw, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
  std::vector<std::vector<cv::Point>> outer;
  cv::findContours(raw, outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  mask = cv::Mat::zeros(distance.size(), CV_8UC1);
  cv::drawContours(mask, outer, -1, cv::Scalar(t.Maxvalue > 0 ? t.Maxvalue : 255), cv::FILLED);
  // Dust and lint that the closing joined to a print's edge come off again.
  int o = std::max(3, std::min(distance.cols, distance.rows) / 100) | 1;
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(o, o)));
}

Threshold ScanThreshold() { return {48, 255, 0}; }  // binary at about 7.5 noise units

}  // namespace outcrop
