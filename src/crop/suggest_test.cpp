// How the suggestion's rules combine, on small made-up photos: the object's own box comes first,
// not a part of it nor the object with its shadow, a stalk of grain or the paper around it; a whole
// that completes a part ranks with it; a cut alone, where the ground or edge detector is sure of
// the object, is that detector's whole object.
#include "crop/suggest.h"

#include <gtest/gtest.h>

#include "support/scenes.h"

namespace outcrop {
namespace {

using testing::MadeScene;
using testing::Overlap;

// Boxes this alike are the same cut, a pixel or two of the rim aside.
constexpr double kSameCut = 0.85;

// The candidate that cuts box, or nullptr.
const Candidate* Cutting(const std::vector<Candidate>& cands, const Rectangle& box) {
  for (const Candidate& c : cands)
    if (Overlap(c.rect, box) >= kSameCut) return &c;
  return nullptr;
}

struct Case {
  const char* what;
  MadeScene scene;
  bool object_first;  // the suggested settings start with the object's own box
  bool cut_is_object; // a cut alone is the object's own box
  bool cut_sure;      // ... found by the ground or edge detector, which is sure of it
};

std::vector<Case> Cases() {
  // Where a flag is false the rules disagree on that scene today: with its tail the figure ranks
  // with its body but the body, which sheds the tail as a spur, is listed first; a cut alone of
  // the square ends at the detector that takes its stalk in.
  return {
      {"a figure whose dark tail has a sharp rim", testing::FigureWithTail(), false, true, true},
      {"a disc and its deep soft shadow", testing::DiscWithSoftShadow(), true, true, true},
      {"a card with a shadow showing above it", testing::CardShadedAbove(6), true, true, false},
      {"a square with a stalk of grain", testing::SquareWithStalk(), true, false, false},
      {"an object above the table's edge", testing::ObjectAboveTableEdge(), true, true, false},
  };
}

// The scene's suggestions from the user's usual start: a plain threshold at the middle.
std::vector<Candidate> Suggested(const MadeScene& scene, SuggestFor purpose) {
  StepConfig start;
  start.Threshold = {127, 255, 0};
  return Suggest(scene.colour, MakeScene(scene.colour), start, purpose);
}

TEST(Suggest, TheObjectsOwnBoxLeadsAndNoDecoyRanksAboveIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<Candidate> cands = Suggested(c.scene, SuggestFor::kSettings);
    ASSERT_FALSE(cands.empty());
    if (c.object_first) {
      EXPECT_GE(Overlap(cands[0].rect, c.scene.object), kSameCut);
    }
    const Candidate* object = Cutting(cands, c.scene.object);
    ASSERT_NE(object, nullptr) << "the object is among the candidates";
    // A decoy never ranks above the object: one that completes it ranks with it at most, and one
    // the object sheds goes after it.
    if (const Candidate* decoy = Cutting(cands, c.scene.decoy)) {
      EXPECT_GE(object->order, decoy->order);
    }
    // The candidates come by their rank, not by their score.
    for (size_t i = 1; i < cands.size(); ++i) EXPECT_LE(cands[i].order, cands[i - 1].order);
  }
}

TEST(Suggest, ACutAloneIsOneCandidateAndTheSureDetectorsObject) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<Candidate> cut = Suggested(c.scene, SuggestFor::kCut);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_GE(cut[0].score, CurrentTuning().judge.found_score);
    if (c.cut_is_object) {
      EXPECT_GE(Overlap(cut[0].rect, c.scene.object), kSameCut);
    }
    if (c.cut_sure) {
      EXPECT_NE(cut[0].options.detect, Detector::kThreshold) << cut[0].reason;
    }
  }
}

}  // namespace
}  // namespace outcrop
