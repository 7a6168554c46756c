// The salient-object and colour-model detectors on small made-up photographs of what they are
// for: a ground with a coarse texture and a light fall-off, on which a product photo's ground
// model sees grain everywhere, holding an object with a light part and a dark part, each of which
// the brightness alone would split from the other.
#include "detect/salient.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"
#include "detect/grabcut.h"
#include "detect/judge.h"
#include "support/grain.h"

namespace outcrop {
namespace {

const cv::Rect kObject(150, 90, 160, 130);

// Mid-gray cloth with blotches a few pixels wide and a fall-off to the right; the object's left
// half light cream, its right half dark brown.
cv::Mat TexturedPhoto(uint64_t seed) {
  cv::Mat colour(320, 460, CV_8UC3);
  for (int y = 0; y < colour.rows; ++y)
    for (int x = 0; x < colour.cols; ++x) {
      const int fall = x / 12;
      colour.at<cv::Vec3b>(y, x) = cv::Vec3b(120 - fall, 128 - fall, 132 - fall);
    }
  cv::Mat blotches(colour.size() / 6, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(blotches, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(14));
  cv::resize(blotches, blotches, colour.size(), 0, 0, cv::INTER_CUBIC);
  cv::add(colour, blotches, colour, cv::noArray(), CV_8U);
  cv::Rect left(kObject.x, kObject.y, kObject.width / 2, kObject.height);
  cv::Rect right(kObject.x + kObject.width / 2, kObject.y, kObject.width / 2, kObject.height);
  colour(left).setTo(cv::Scalar(200, 225, 240));
  colour(right).setTo(cv::Scalar(30, 45, 70));
  testing::AddGrain(colour, 3, seed);
  return colour;
}

Rectangle LargestBox(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> found;
  cv::findContours(mask.clone(), found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (found.empty()) return {};
  auto largest = std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return cv::contourArea(a) < cv::contourArea(b);
  });
  return TightBox(*largest);
}

const Rectangle kTruth{{kObject.x, kObject.y}, {kObject.x + kObject.width, kObject.y + kObject.height}};

TEST(BarrierDistance, IsTheLeastRiseAndFallOnAnyPathToTheBorder) {
  cv::Mat image(40, 50, CV_8UC1, cv::Scalar(20));
  image(cv::Rect(15, 10, 20, 20)).setTo(200);     // a plateau: 180 above the field
  image(cv::Rect(0, 35, 50, 5)).setTo(90);         // a band touching the border: no barrier
  cv::Mat d = BarrierDistance(image, 3);
  EXPECT_FLOAT_EQ(d.at<float>(20, 25), 180);
  EXPECT_FLOAT_EQ(d.at<float>(5, 5), 0);
  EXPECT_FLOAT_EQ(d.at<float>(37, 25), 0);
  EXPECT_FLOAT_EQ(d.at<float>(0, 0), 0);
}

TEST(SalientStage, FindsBothPartsOfTheObjectOnATexturedGround) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    cv::Mat colour = TexturedPhoto(seed);
    cv::Mat stage = SalientStage(colour, CurrentTuning()), mask;
    ASSERT_EQ(stage.size(), colour.size());
    SalientMask(stage, SalientLevels(CurrentTuning()).front(), CurrentTuning(), mask);
    EXPECT_GE(BoxIoU(LargestBox(mask), kTruth), 0.85);
    // Both halves stand out, the ground's blotches do not.
    const double light = cv::mean(stage(cv::Rect(160, 100, 60, 110)))[0];
    const double dark = cv::mean(stage(cv::Rect(240, 100, 60, 110)))[0];
    const double ground = cv::mean(stage(cv::Rect(20, 20, 100, 60)))[0];
    EXPECT_GT(light, 3 * ground);
    EXPECT_GT(dark, 3 * ground);
  }
}

// A picture no larger than the working side is read where it lies, not copied: the stages must
// leave its pixels as they were (the batch cuts its cut-out from them afterwards).
TEST(SalientStage, LeavesASmallPictureAsItWas) {
  cv::Mat colour = TexturedPhoto(5), small;
  cv::resize(colour, small, cv::Size(240, 167), 0, 0, cv::INTER_AREA);
  const cv::Mat before = small.clone();
  SalientStage(small, CurrentTuning());
  ColourCutStage(small, CurrentTuning());
  EXPECT_EQ(cv::norm(small, before, cv::NORM_INF), 0);
}

TEST(ColourCutStage, CutsTheWholeObjectAndNoGround) {
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE(seed);
    cv::Mat colour = TexturedPhoto(seed);
    cv::Mat stage = ColourCutStage(colour, CurrentTuning()), mask;
    ASSERT_EQ(stage.size(), colour.size());
    ColourCutMask(stage, ColourCutLevels(CurrentTuning()).front(), CurrentTuning(), mask);
    EXPECT_GE(BoxIoU(LargestBox(mask), kTruth), 0.85);
  }
}

// Judged with the saliency, a half of the object holds only part of what stands out: the whole is
// the object, the half is doubtful beside it.
TEST(JudgeCut, AFragmentHoldsLittleOfTheSaliencyAndRanksBelowTheWhole) {
  cv::Mat colour = TexturedPhoto(4);
  Evidence e = MakeEvidence(colour);
  auto outline = [](const cv::Rect& r) {
    return Contour{r.tl(), {r.x + r.width - 1, r.y}, {r.x + r.width - 1, r.y + r.height - 1},
                   {r.x, r.y + r.height - 1}};
  };
  const cv::Rect half(kObject.x + kObject.width / 2, kObject.y, kObject.width / 2, kObject.height);
  Judgement whole = JudgeCut(e, outline(kObject), kTruth);
  Judgement part = JudgeCut(e, outline(half), TightBox(outline(half)));
  EXPECT_GT(whole.salient, 0.4);
  EXPECT_LT(part.salient, 0.7 * whole.salient) << part.salient << " of " << whole.salient;
  EXPECT_GT(whole.objectness, part.objectness);
}

}  // namespace
}  // namespace outcrop
