// auto's decision on small made-up photos: the given settings stand while they cut the object,
// and give way to the picture's best suggestion when they cut only a part of it or take its
// shadow in.
#include "crop/choose.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace outcrop
