// Suggested settings for one picture: the chain's own settings (plain and inverted threshold at
// fixed values, Otsu and triangle, the first few outlines) and the ground and edge detectors, each
// judged on the picture's small copy, the steadier box preferred, the best confirmed on the
// picture itself. A suggestion is a plain value of the parameter record and the options, so it
// can be shown, applied and saved like settings tuned by hand.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "detect/analysis.h"
#include "detect/judge.h"
#include "geometry/contours.h"

namespace outcrop {

constexpr size_t kMaxCandidates = 4;

struct Candidate {
  StepConfig settings;  // the threshold record and ContourIndex; the other fields empty
  CropOptions options;  // box and detect
  Rectangle rect;       // the cut-out, in the picture's pixels, clamped to it
  Contour outline;      // the outline it is the box of, in the picture's pixels
  double score = 0;     // 0..1: how good a cut it is
  double order = 0;     // its objectness weighed by its box's steadiness (a cut moved before
                        // another takes that one's order); candidates come in this order, best
                        // first
  std::string reason;   // a few words a user can read
};

// What a picture is judged with: its small copy and the ground evidence of that copy.
struct Scene {
  Analysis analysis;
  Evidence evidence;
};
Scene MakeScene(const cv::Mat& colour, const Tuning& tuning = CurrentTuning());

// What the suggestion is for: settings a user applies to the chain (their rank confirmed on the
// picture itself, so the chain's steps give the same cut-out), or one file's cut-out alone (the
// best candidate only, confirmed where it lies; the search ends at the first sure one).
enum class SuggestFor { kSettings, kCut };

// Up to kMaxCandidates candidates for colour (one for kCut), best first; none is the whole frame
// or a speck. start is the user's settings, whose maximum value is kept.
std::vector<Candidate> Suggest(const cv::Mat& colour, const Scene& scene, const StepConfig& start,
                               SuggestFor purpose, const Tuning& tuning = CurrentTuning());

// The judgement of a cut-out rect (picture pixels) of outline (picture pixels) on this picture.
Judgement JudgeFound(const Scene& scene, const Contour& outline, const Rectangle& rect,
                     const Tuning& tuning = CurrentTuning());

}  // namespace outcrop
