#include "crop/chain.h"

#include <opencv2/imgproc.hpp>
#include <vector>

namespace outcrop {

void ToGray(const cv::Mat& colour, cv::Mat& gray) {
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
}

void ToBinary(const cv::Mat& gray, const Threshold& t, cv::Mat& binary) {
  cv::threshold(gray, binary, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
}

Contour ContourByRank(const cv::Mat& binary, int64_t rank) {
  std::vector<Contour> contours = FindContours(binary);
  return SelectByRank(RankContours(contours), rank);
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
