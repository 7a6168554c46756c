/*
 * Makes solid masks by closing before tracing, since a rim with a gap encloses nothing and filling
 * its outline would cover the rim alone.
 */
#include "detect/regions.h"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/ring.h"

namespace outcrop {

void FilledRegions(const cv::Mat& stage, const Threshold& t, int close_per_side, cv::Mat& mask) {
  cv::Mat raw;
  cv::threshold(stage, raw, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
  cv::morphologyEx(raw, raw, cv::MORPH_CLOSE, RoundKernel(OddKernel(stage.size(), close_per_side)));
  std::vector<std::vector<cv::Point>> outer;
  cv::findContours(raw, outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  mask = cv::Mat::zeros(stage.size(), CV_8UC1);
  // Threshold types such as to-zero ignore the maximum value, so outlines can exist when it is 0.
  cv::drawContours(mask, outer, -1, cv::Scalar(t.Maxvalue > 0 ? t.Maxvalue : kFullValue),
                   cv::FILLED);
}

}  // namespace outcrop
