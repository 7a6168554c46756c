// Judging a cut-out without knowing the object: a good one is neither the whole frame nor a
// speck, its outline stays off the frame's border, the band just outside the box is ground again
// (a box that cut through the object has the rest of it there, or at least the rest's sharp
// rim, where the rest is only darker than the ground), just outside the outline is
// ground while just inside it is not, the outline runs along an edge of the picture all the way
// round (an outline that follows a shadow's soft rim, a stretch of grain or a line through the
// object has weak stretches), and it is compact. Works on the small copy of an Analysis.
#pragma once

#include <opencv2/core.hpp>

#include "detect/ground.h"
#include "detect/tuning.h"
#include "geometry/contours.h"

namespace outcrop {

// The judge's thresholds are JudgeParams' (detect/tuning.h): a cut-out covering whole_share of
// the frame or more is the whole frame, below speck_share a speck, and neither is ever suggested;
// from good_score on a cut is good (every object of a page must be, for its settings to stand);
// the best a picture offers is its object from found_score on, and below it there is no object; a
// good cut with an objectness of sure_objectness is surely the object.

// What the judge looks at: the ground distance of the small copy, the level above which a pixel
// counts as unlike the ground, and how sharply the small copy's colour changes at each pixel.
struct Evidence {
  cv::Mat distance;  // GroundDistance of the small copy
  cv::Mat unshaded;  // the same with darkening not counted: shadows are ground there
  int blur = 1;      // how far an edge spreads in the distance, in pixels
  double ring_unlike = 0, ring_faint = 0;  // shares of the border ring above level and faint there
  double level = 0;  // the distance from which a pixel counts as unlike the ground
  double noise_unit = 1;  // the distance of one unit of the ground's noise
  double faint = 0;  // the distance from which a pixel counts as a little unlike it
  cv::Mat edges;     // gradient magnitude of the small copy's colour, in units of the ring's own
  cv::Mat sharp;     // the edge detector's stage of the small copy: sharp edges only
  double ring_sharp = 0;  // share of the border ring on a sharp edge
  cv::Mat near_sharp;     // 255 within a pixel or two of a sharp edge
  GroundLook look;   // what the border ring says of the ground
  cv::Mat salient;      // the salient-object stage, when the judge weighs saliency
  cv::Mat salient_sum;  // its integral image (64-bit floats)
};

Evidence MakeEvidence(const cv::Mat& small_colour, const Tuning& tuning = CurrentTuning());

struct Judgement {
  double score = 0;         // 0..1, 0 for the whole frame or a speck: how good a cut it is
  double objectness = 0;    // 0..score: which of a picture's cuts is its object (sharper wins)
  double share = 0;         // the box's share of the frame
  double frame_contact = 0; // share of the outline's points on the frame's border
  double spill = 0;         // share of the band around the box unlike the ground (shadows aside)
  double spill_edges = 0;   // share of the same band on a sharp edge (beyond the ground's own)
  double outside = 0;       // share of the band just outside the outline a little unlike it (the same)
  double step = 0;          // mean distance just inside the outline less just outside, noise units
  double edge = 0;          // the outline's weaker quarter: its edge strength's first quartile
  double solidity = 0;      // outline area over its convex hull's
  double sharp_rim = 0;     // share of the outline running along a sharp edge
  double salient = 0;       // share of the picture's saliency inside the box
  double salient_contrast = 0;  // 0..1: how much denser the saliency is inside the box than out
  bool whole_frame = false;
  bool speck = false;
};

// Whether the cut with box outer completes the cut with box inner: it holds it, and outer is
// clearly the better cut, much the better when inner is only a detail of it rather than most of it
// (a part of an object, its rim sharper than the whole's, ranks above the whole: a figure's body
// without its ears, a badge's emblem; a shadow taken in makes the whole the worse cut, not the
// better).
bool Completes(const Rectangle& outer, double outer_score, const Rectangle& inner,
               double inner_score, const JudgeParams& p = CurrentTuning().judge);

// Whether the cut with box inner sheds a soft rim of the cut with box outer that holds it: its
// outline runs along a sharp edge nearly all round where outer's has long soft stretches, and it
// is as complete a cut as outer. What outer adds is then a soft shadow, or a patch of the ground
// lighter or darker than the rest, whose rim is soft where an object's is sharp; inner is the
// object.
bool ShedsSoftRim(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
                  const Judgement& inner_j, const JudgeParams& p = CurrentTuning().judge);

// Whether the cut with box inner sheds a spur of the cut with box outer that holds it: its outline
// is nearly convex where outer's is clearly less so, and it is as complete a cut as outer. What
// outer adds is then a stretch of a table's grain or a seam between its boards that the object's
// outline ran on into; inner is the object (a coin, a disc, a badge, a print).
bool ShedsSpur(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
               const Judgement& inner_j, const JudgeParams& p = CurrentTuning().judge);

// Judges the cut-out box of outline, both in the small copy's pixels.
Judgement JudgeCut(const Evidence& e, const Contour& outline, const Rectangle& box,
                   const Tuning& tuning = CurrentTuning());

}  // namespace outcrop
