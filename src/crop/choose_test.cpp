// auto's decision on small made-up photos: the given settings stand while they cut the object,
// and give way to the picture's best suggestion when they cut only a part of it or take its
// shadow in.
#include "crop/choose.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/ground.h"
#include "detect/judge.h"
#include "support/scenes.h"

namespace outcrop {
namespace {

using testing::Overlap;

TEST(ChooseCut, AutoKeepsSettingsThatCutTheObjectAndReplacesOnesThatMissPartOfIt) {
  struct Case {
    const char* what;
    testing::MadeScene scene;
    Threshold given;
    Detector detect;
    bool suggested;
  } cases[] = {
      // The body alone, without its sharp-rimmed tail: the whole completes it.
      {"the figure's body only", testing::FigureWithTail(), {100, 255, 0}, Detector::kThreshold,
       true},
      {"the whole figure", testing::FigureWithTail(), GroundThreshold(), Detector::kGround, false},
      // The ground detector takes the soft shadow in; the disc's own outline sheds it.
      {"the disc with its shadow", testing::DiscWithSoftShadow(), GroundThreshold(),
       Detector::kGround, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StepConfig config;
    config.Threshold = c.given;
    CropOptions options;
    options.auto_settings = true;
    options.box = BoxKind::kTight;
    options.detect = c.detect;
    CropBuffers buffers;
    Choice choice = ChooseCut(c.scene.colour, config, options, buffers);
    ASSERT_TRUE(choice.found);
    ASSERT_EQ(choice.pieces.size(), 1u);
    EXPECT_EQ(choice.suggested, c.suggested) << choice.reason;
    EXPECT_GE(Overlap(choice.pieces[0].rect, c.scene.object), 0.85) << choice.reason;
    EXPECT_GE(choice.score, CurrentTuning().judge.good_score);
    if (!c.suggested) {
      EXPECT_EQ(choice.options.detect, c.detect);
    }
  }
}

// How sure auto is: an object a few grey levels off its ground is still cut, but below the good
// score, so that a run flags it for the user to check; one clearly off it is judged good. The
// runner-up is the best judgement of a cut of something else, below the chosen one's.
TEST(ChooseCut, AutoIsUnsureOfAFaintObjectAndSureOfAClearOne) {
  struct Case {
    int contrast;
    bool good;
  } cases[] = {{8, false}, {40, true}};
  const cv::Rect object(110, 80, 100, 80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contrast);
    cv::Mat colour(240, 320, CV_8UC3, cv::Scalar(120, 120, 120));
    cv::rectangle(colour, object, cv::Scalar::all(120 + c.contrast), cv::FILLED);
    testing::Expose(colour, 6, 11);
    StepConfig config;
    config.Threshold = {127, 255, 0};
    CropOptions options;
    options.auto_settings = true;
    options.box = BoxKind::kTight;
    CropBuffers buffers;
    Choice choice = ChooseCut(colour, config, options, buffers);
    ASSERT_TRUE(choice.found) << choice.reason;
    const Rectangle truth{{object.x, object.y}, {object.x + object.width, object.y + object.height}};
    EXPECT_GE(Overlap(choice.pieces[0].rect, truth), 0.9) << choice.reason;
    EXPECT_EQ(choice.score >= CurrentTuning().judge.good_score, c.good) << choice.score;
  }
  Choice figure;
  {
    StepConfig config;
    config.Threshold = {100, 255, 0};  // the body alone, which a suggestion completes
    CropOptions options;
    options.auto_settings = true;
    options.box = BoxKind::kTight;
    CropBuffers buffers;
    figure = ChooseCut(testing::FigureWithTail().colour, config, options, buffers);
  }
  ASSERT_TRUE(figure.found);
  EXPECT_GE(figure.runner_up, 0) << "the given body is a cut of something else";
  EXPECT_LT(figure.runner_up, figure.score);
}

}  // namespace
}  // namespace outcrop
