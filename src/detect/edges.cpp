#include "detect/edges.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/ground.h"
#include "detect/ring.h"

namespace outcrop {
namespace {

// The Sobel gradient's length over Lab after a Gaussian of that sigma.
cv::Mat GradientAt(const cv::Mat& colour, double sigma) {
  cv::Mat smooth, lab;
  cv::GaussianBlur(colour, smooth, cv::Size(), sigma);
  cv::cvtColor(smooth, lab, cv::COLOR_BGR2Lab);
  return ColourGradient(lab);
}

}  // namespace

cv::Mat FineGradient(const cv::Mat& colour, const EdgeParams& p) {
  return GradientAt(colour, p.fine_sigma);
}

cv::Mat EdgeStage(const cv::Mat& colour, const Tuning& tuning) {
  return EdgeStage(colour, FineGradient(colour, tuning.edges), tuning);
}

cv::Mat EdgeStage(const cv::Mat& colour, const cv::Mat& fine, const Tuning& tuning) {
  const EdgeParams& p = tuning.edges;
  // A step's gradient is about coarse / fine sigma times stronger seen finely than coarsely; a
  // ramp several pixels wide, as strong either way.
  cv::Mat coarse = GradientAt(colour, p.coarse_sigma), out;
  double grain = std::max(RingQuantile(fine, p.grain_quantile, tuning.ring), p.grain_least);
  fine.convertTo(out, CV_8U, kFullValue / (p.full_scale * grain));
  // A change that is as strong seen coarsely as finely is spread wide: a soft shadow's rim, a light
  // fall-off. It is no edge however strong.
  out.setTo(0, fine <= p.sharp_over_coarse * coarse);
  return out;
}

void EdgeMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask) {
  cv::Mat edges;
  cv::threshold(stage, edges, static_cast<double>(t.Thresh), kFullValue,
                static_cast<int>(t.ThresholdType));
  cv::Mat open = edges == 0, labels;
  cv::Mat round = RoundKernel(OddKernel(stage.size(), tuning.edges.gap_per_side));
  cv::erode(open, open, round);
  int n = cv::connectedComponents(open, labels, 4, CV_32S);
  // Every part of the open ground that touches the frame's border is reached.
  std::vector<uchar> reached(static_cast<size_t>(n), 0);
  auto reach = [&](int x, int y) { reached[static_cast<size_t>(labels.at<int>(y, x))] = 1; };
  for (int x = 0; x < stage.cols; ++x) {
    reach(x, 0);
    reach(x, stage.rows - 1);
  }
  for (int y = 0; y < stage.rows; ++y) {
    reach(0, y);
    reach(stage.cols - 1, y);
  }
  reached[0] = 0;
  cv::Mat ground = LabelsKept(labels, reached);
  // The ground back to the edges it was kept off by the erosion.
  cv::dilate(ground, ground, round);
  mask.create(stage.size(), CV_8UC1);
  mask.setTo(cv::saturate_cast<uchar>(t.Maxvalue));
  mask.setTo(0, ground);
}

double EdgeLevel(double grain_units, const EdgeParams& p) {
  return grain_units * kFullValue / p.full_scale;
}

std::vector<Threshold> EdgeLevels(const Tuning& tuning) {
  std::vector<Threshold> out;
  for (double units : {tuning.edges.level_low, tuning.edges.level_high})
    out.push_back({static_cast<float>(std::round(EdgeLevel(units, tuning.edges))), kFullValue,
                   cv::THRESH_BINARY});
  return out;
}

}  // namespace outcrop
