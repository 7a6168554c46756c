#include "crop/crop.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "config/output_path.h"
#include "geometry/contours.h"
#include "util/picture.h"

namespace outcrop {
namespace {

// The part of the colour image that the chosen contour's box covers, clamped to the image.
cv::Mat CutOut(const cv::Mat& colour, const StepConfig& config) {
  std::vector<Contour> contours;
  {
    cv::Mat gray, binary;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, binary, static_cast<double>(config.Threshold.Thresh),
                  static_cast<double>(config.Threshold.Maxvalue),
                  static_cast<int>(config.Threshold.ThresholdType));
    cv::findContours(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  }  // the intermediate images go before the cut, so one image's worth stays in memory
  ArrSortArea ranked = RankContours(contours);
  const Contour& chosen = SelectByRank(ranked, config.ContourIndex);
  Rectangle box = DealRect(MinAreaBox(chosen).BoundingRect, SizeList(colour));
  return CutRegion(colour, box);
}

bool Write(const std::string& path, const cv::Mat& image) {
  try {
    return cv::imwrite(path, image);
  } catch (const cv::Exception&) {
    return false;  // the encoder refused the image; that is this file's failure only
  }
}

}  // namespace

bool Crop(const std::string& file, const StepConfig& config) {
  cv::Mat colour = ReadImage(file, cv::IMREAD_COLOR);
  if (colour.empty()) return false;
  cv::Mat cut = CutOut(colour, config);
  return Write(ChangeFileName(file, "crop"), cut);
}

}  // namespace outcrop
