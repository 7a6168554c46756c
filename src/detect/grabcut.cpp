#include "detect/grabcut.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"
#include "detect/ring.h"
#include "detect/salient.h"

namespace outcrop {

cv::Mat ColourCutStage(const cv::Mat& colour, const Tuning& tuning) {
  const GrabCutParams& p = tuning.grabcut;
  cv::Mat small = AtMostSide(colour, p.side), salient;
  cv::resize(SalientStage(colour, tuning), salient, small.size(), 0, 0, cv::INTER_AREA);
  // Seeds from the saliency: clearly salient is probably object, clearly not is ground, the rest
  // probably ground; the frame's edge is ground.
  cv::Mat scratch;
  const double otsu = cv::threshold(salient, scratch, 0, kFullValue, cv::THRESH_BINARY | cv::THRESH_OTSU);
  cv::Mat seeds(small.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
  seeds.setTo(cv::GC_PR_FGD, salient > p.object_seed * otsu);
  seeds.setTo(cv::GC_BGD, salient < p.ground_seed * otsu);
  const int edge = std::min({p.frame_edge, seeds.rows / 2, seeds.cols / 2});
  seeds.rowRange(0, edge).setTo(cv::GC_BGD);
  seeds.rowRange(seeds.rows - edge, seeds.rows).setTo(cv::GC_BGD);
  seeds.colRange(0, edge).setTo(cv::GC_BGD);
  seeds.colRange(seeds.cols - edge, seeds.cols).setTo(cv::GC_BGD);
  cv::Mat object = cv::Mat::zeros(small.size(), CV_8UC1);
  // Both models need samples: with no probable object, or no ground left, there is no cut.
  if (cv::countNonZero(seeds == cv::GC_PR_FGD) > 0 && cv::countNonZero(seeds == cv::GC_BGD) > 0) {
    cv::Mat ground_model, object_model;
    cv::grabCut(small, seeds, cv::Rect(), ground_model, object_model, p.iterations,
                cv::GC_INIT_WITH_MASK);
    object.setTo(kFullValue, (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD));
  }
  if (object.size() == colour.size()) return object;
  cv::Mat out;
  cv::resize(object, out, colour.size(), 0, 0, cv::INTER_NEAREST);
  return out;
}

void ColourCutMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask) {
  SalientMask(stage, t, tuning, mask);
}

std::vector<Threshold> ColourCutLevels(const Tuning&) {
  return {{kFullValue / 2, kFullValue, cv::THRESH_BINARY}};
}

}  // namespace outcrop
