// Judging a cut-out without knowing the object: a good one is neither the whole frame nor a
// speck, its outline stays off the frame's border, the box holds what is unlike the ground and
// the band just outside the box is ground again (a box that cut through the object has the rest
// of it there), and its outline is compact. Works on the small copy of an Analysis.
#pragma once

#include <opencv2/core.hpp>

#include "detect/ground.h"
#include "geometry/contours.h"

namespace outcrop {

// A cut-out covering this share of the frame or more is the whole frame; below kSpeckShare, a
// speck. Neither is ever suggested.
constexpr double kWholeShare = 0.98;
constexpr double kSpeckShare = 0.005;
// A cut-out judged at least this good is kept as it is, and a suggestion below it is no object.
constexpr double kGoodScore = 0.45;

// What the judge looks at: the ground distance of the small copy and the level above which a
// pixel counts as unlike the ground.
struct Evidence {
  cv::Mat distance;  // GroundDistance of the small copy
  double level = 0;  // the distance from which a pixel counts as unlike the ground
  GroundLook look;   // what the border ring says of the ground
};

Evidence MakeEvidence(const cv::Mat& small_colour);

struct Judgement {
  double score = 0;         // 0..1, 0 for the whole frame or a speck
  double share = 0;         // the box's share of the frame
  double frame_contact = 0; // share of the outline's points on the frame's border
  double spill = 0;         // share of the band around the box that is unlike the ground
  double contrast = 0;      // how much more unlike the ground the outline's inside is than the band
  double solidity = 0;      // outline area over its convex hull's
  double purity = 0;        // share of the outline's inside that is unlike the ground
  double agreement = 0;     // overlap of the box with the box of that unlike part
  bool whole_frame = false;
  bool speck = false;
};

// Judges the cut-out box of outline, both in the small copy's pixels.
Judgement JudgeCut(const Evidence& e, const Contour& outline, const Rectangle& box);

}  // namespace outcrop
