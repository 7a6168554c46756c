#include "detect/edges.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/ground.h"

namespace outcrop {
namespace {

constexpr double kGrainQuantile = 0.95;  // of the ring's changes: the sharpest of its grain
// A step's gradient is about kCoarse / kFine times stronger seen finely than coarsely; a ramp
// several pixels wide, as strong either way. An edge is a change more than kSharpOverCoarse times
// stronger finely.
constexpr double kFine = 1, kCoarse = 3, kSharpOverCoarse = 1.5;

// The Sobel gradient's length over Lab after a Gaussian of that sigma.
cv::Mat GradientAt(const cv::Mat& colour, double sigma) {
  cv::Mat smooth, lab;
  cv::GaussianBlur(colour, smooth, cv::Size(), sigma);
  cv::cvtColor(smooth, lab, cv::COLOR_BGR2Lab);
  return ColourGradient(lab);
}

}  // namespace

cv::Mat FineGradient(const cv::Mat& colour) { return GradientAt(colour, kFine); }

cv::Mat EdgeStage(const cv::Mat& colour) { return EdgeStage(colour, FineGradient(colour)); }

cv::Mat EdgeStage(const cv::Mat& colour, const cv::Mat& fine) {
  cv::Mat coarse = GradientAt(colour, kCoarse), out;
  double grain = std::max(RingQuantile(fine, kGrainQuantile), 1.0);
  fine.convertTo(out, CV_8U, 255.0 / (kEdgeFullScale * grain));
  // A change that is as strong seen coarsely as finely is spread wide: a soft shadow's rim, a light
  // fall-off. It is no edge however strong.
  out.setTo(0, fine <= kSharpOverCoarse * coarse);
  return out;
}

void EdgeMask(const cv::Mat& stage, const Threshold& t, cv::Mat& mask) {
  cv::Mat edges;
  cv::threshold(stage, edges, static_cast<double>(t.Thresh), 255, static_cast<int>(t.ThresholdType));
  cv::Mat open = edges == 0, labels;
  int k = std::max(3, std::min(stage.cols, stage.rows) / 200) | 1;
  cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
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

double EdgeLevel(double grain_units) { return grain_units * 255.0 / kEdgeFullScale; }

Threshold EdgeThreshold() { return {static_cast<float>(EdgeLevel(2)), 255, 0}; }

}  // namespace outcrop
