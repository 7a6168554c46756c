// The edge detector on small made-up photos of dark cloth with grain: a dark disc that only
// darkens the cloth is closed off by its rim, a gap of a pixel or two in the rim notwithstanding,
// while its soft shadow and a lighter patch of the cloth stay ground; a soft shadow alone is no
// object; and the stage keeps a sharp step but not a soft one of the same height.
#include "detect/edges.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"
#include "support/grain.h"

namespace outcrop {
namespace {

using testing::AddGrain;

// Dark cloth with grain, a soft lighter patch, and, when asked, a dark disc (its rim broken by a
// two-pixel gap) with a soft shadow below and right of it.
cv::Mat Cloth(bool disc, cv::Rect* truth = nullptr) {
  cv::Mat colour(600, 800, CV_8UC3, cv::Scalar(58, 52, 50));
  cv::Mat patch = cv::Mat::zeros(colour.size(), CV_8UC1);
  cv::circle(patch, {560, 300}, 90, cv::Scalar(14), cv::FILLED);
  cv::GaussianBlur(patch, patch, cv::Size(), 30);
  cv::Mat shadow = cv::Mat::zeros(colour.size(), CV_8UC1);
  cv::circle(shadow, {335, 325}, 130, cv::Scalar(14), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(), 14);
  std::vector<cv::Mat> ch;
  cv::split(colour, ch);
  for (cv::Mat& c : ch) {
    c += patch;
    c -= shadow;
  }
  cv::merge(ch, colour);
  if (disc) {
    cv::Mat inside = cv::Mat::zeros(colour.size(), CV_8UC1);
    cv::circle(inside, {310, 300}, 130, cv::Scalar(255), cv::FILLED);
    inside(cv::Rect(178, 298, 6, 2)).setTo(0);  // the rim matches the cloth for two pixels
    colour.setTo(cv::Scalar(24, 22, 22), inside);
    if (truth) *truth = cv::boundingRect(inside);
  }
  AddGrain(colour, 5, 7);
  return colour;
}

cv::Rect LargestBox(const cv::Mat& mask, double* share = nullptr) {
  std::vector<Contour> found;
  cv::findContours(mask.clone(), found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  double best = 0;
  cv::Rect box;
  for (const Contour& c : found)
    if (cv::contourArea(c) > best) {
      best = cv::contourArea(c);
      box = cv::boundingRect(c);
    }
  if (share) *share = best / mask.total();
  return box;
}

double IoU(cv::Rect a, cv::Rect b) {
  double i = (a & b).area();
  return i / (a.area() + b.area() - i);
}

TEST(EdgeMask, ClosesOffADarkDiscButNotItsShadowNorALighterPatch) {
  cv::Rect truth;
  cv::Mat colour = Cloth(true, &truth);
  cv::Mat stage = EdgeStage(colour, CurrentTuning()), mask;
  EdgeMask(stage, EdgeLevels(CurrentTuning())[0], CurrentTuning(), mask);
  cv::Rect found = LargestBox(mask);
  EXPECT_GE(IoU(found, truth), 0.95) << found << " against " << truth;
  EXPECT_EQ(mask.at<uchar>(300, 310), 255) << "the disc's inside, behind the gap in its rim";
  EXPECT_EQ(mask.at<uchar>(300, 560), 0) << "the lighter patch";
  EXPECT_EQ(mask.at<uchar>(445, 450), 0) << "the shadow beside the disc";
  // The object is marked with the threshold's maximum value.
  EdgeMask(stage, {EdgeLevels(CurrentTuning())[0].Thresh, 200, 0}, CurrentTuning(), mask);
  EXPECT_EQ(mask.at<uchar>(300, 310), 200);
  EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 200)), 0);
}

TEST(EdgeMask, ASoftShadowOnItsOwnIsNoObject) {
  cv::Mat colour = Cloth(false), mask;
  EdgeMask(EdgeStage(colour, CurrentTuning()), EdgeLevels(CurrentTuning())[0], CurrentTuning(), mask);
  double share = 0;
  LargestBox(mask, &share);
  EXPECT_LT(share, 0.005);
}

TEST(EdgeStage, KeepsASharpStepAndDropsASoftOneOfTheSameHeight) {
  // Gray 60 up to 120: on the left in one step at x = 100; on the right at x = 300, as softly as
  // a shadow's rim (the step blurred over some twenty pixels).
  cv::Mat colour(200, 400, CV_8UC3, cv::Scalar::all(60));
  colour(cv::Rect(100, 0, 100, 200)).setTo(cv::Scalar::all(120));
  cv::Mat soft(200, 200, CV_8UC3, cv::Scalar::all(60));
  soft(cv::Rect(100, 0, 100, 200)).setTo(cv::Scalar::all(120));
  cv::GaussianBlur(soft, soft, cv::Size(), 6, 0, cv::BORDER_REPLICATE);
  soft.copyTo(colour(cv::Rect(200, 0, 200, 200)));
  AddGrain(colour, 2, 3);
  cv::Mat edges = EdgeStage(colour, CurrentTuning()) > EdgeLevels(CurrentTuning())[0].Thresh;
  // The sharp step is an edge down every row; of the soft one, only grain here and there.
  cv::Mat sharp = edges(cv::Rect(90, 10, 20, 180)), gentle = edges(cv::Rect(280, 10, 40, 180));
  cv::Mat rows;
  cv::reduce(sharp, rows, 1, cv::REDUCE_MAX);
  EXPECT_EQ(cv::countNonZero(rows), rows.rows);
  EXPECT_LT(cv::countNonZero(gentle), 0.05 * static_cast<double>(gentle.total()));
}

}  // namespace
}  // namespace outcrop
