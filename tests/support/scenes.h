// Test support: small made-up product photos for the detectors, the judge, the suggestions and
// auto, each with the box a user would cut.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "geometry/contours.h"

namespace outcrop::testing {

struct MadeScene {
  cv::Mat colour;
  Rectangle object;  // the object's own box: what the cut should be
  Rectangle decoy;   // the tempting wrong cut of this scene: a part, or the object with more
};

// The camera: its grain, then a little lens softness.
void Expose(cv::Mat& colour, double sigma, uint64_t seed);

// Dark cloth; a light body with a thin black tail, darker than the cloth and of no colour, so that
// it differs from the cloth only as a shadow would, but by a sharp rim. The object has its tail;
// the decoy is the body alone.
MadeScene FigureWithTail(uint64_t seed = 5);

// Light paper; a brass disc with a sharp rim and a deep soft shadow up and to the left. The decoy
// takes the shadow in.
MadeScene DiscWithSoftShadow(uint64_t seed = 3);

// Mid-gray card; a reddish card with a shadow showing above it. The decoy takes the shadow in.
MadeScene CardShadedAbove(uint64_t seed = 5);

// Mid-gray card; a green square with a short dark stalk of grain running out of its top. The
// decoy takes the stalk in.
MadeScene SquareWithStalk(uint64_t seed = 7);

// Light paper ending in a dark strip of the table along the bottom of the frame; a muted object
// on the paper. The decoy is the paper above the strip.
MadeScene ObjectAboveTableEdge(uint64_t seed = 19);

// Intersection over union of two boxes.
double Overlap(const Rectangle& a, const Rectangle& b);

}  // namespace outcrop::testing
