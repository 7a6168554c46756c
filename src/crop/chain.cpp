#include "crop/chain.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/analysis.h"
#include "detect/ground.h"

namespace outcrop {

void ToGray(const cv::Mat& colour, cv::Mat& gray) {
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
}

void ToBinary(const cv::Mat& gray, const Threshold& t, cv::Mat& binary) {
  cv::threshold(gray, binary, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
}

Contour ContourByRank(const cv::Mat& binary, int64_t rank) {
  std::vector<Contour> contours;
  cv::findContours(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  return SelectByRank(RankContours(contours), rank);
}

std::vector<Contour> OutlinesByArea(const cv::Mat& binary, size_t n) {
  std::vector<Contour> contours;
  cv::findContours(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  ArrSortArea ranked = RankContours(contours);
  size_t keep = n == 0 ? ranked.Len() : std::min(n, ranked.Len());
  std::vector<Contour> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(*ranked.entries[i].PointsVector);
  return out;
}

Rectangle Found::Box(BoxKind kind) const {
  return kind == BoxKind::kTight ? tight : MinAreaBox(outline).BoundingRect;
}

void ToStage(const cv::Mat& colour, Detector detect, cv::Mat& stage) {
  if (detect == Detector::kGround) {
    stage = GroundDistance(MakeAnalysis(colour).colour);
  } else {
    ToGray(colour, stage);
  }
}

void ToMask(const cv::Mat& stage, const Threshold& t, Detector detect, cv::Mat& mask) {
  if (detect == Detector::kGround) {
    GroundMask(stage, t, mask);
  } else {
    ToBinary(stage, t, mask);
  }
}

Found FindAtRank(const cv::Mat& mask, int64_t rank, cv::Size full) {
  Contour c = ContourByRank(mask, rank);
  if (mask.size() == full) return {c, TightBox(c)};
  return {ScaleOutline(c, mask.size(), full), ScaleBox(TightBox(c), mask.size(), full)};
}

Rectangle ChainBox(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
                   cv::Mat& stage, cv::Mat& mask) {
  ToStage(colour, options.detect, stage);
  ToMask(stage, config.Threshold, options.detect, mask);
  Found found = FindAtRank(mask, config.ContourIndex, colour.size());
  return DealRect(found.Box(options.box), SizeList(colour));
}

cv::Mat CutRect(const cv::Mat& image, const Rectangle& rect) {
  return CutRegion(image, DealRect(rect, SizeList(image)));
}

cv::Mat CutBox(const cv::Mat& image, const RotatedBox& box) {
  return CutRegion(image, DealRect(box.BoundingRect, SizeList(image)));
}

cv::Mat RunChain(const cv::Mat& colour, const StepConfig& config, cv::Mat& gray, cv::Mat& binary) {
  ToGray(colour, gray);
  ToBinary(gray, config.Threshold, binary);
  return CutBox(colour, MinAreaBox(ContourByRank(binary, config.ContourIndex)));
}

}  // namespace outcrop
