// The colour-model detector: the salient-object stage seeds a GrabCut (colour models of the
// object and of the ground, and the cut between them that follows the picture's edges) on a
// small copy, so that a fragment the saliency found grows to its object and a patch of ground
// that stood out with it falls away where its colours are the ground's.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

// One 8-bit channel the size of colour (best the small copy of an Analysis): kFullValue where
// the cut puts the object, 0 on the ground.
cv::Mat ColourCutStage(const cv::Mat& colour, const Tuning& tuning);

// The stage thresholded by t (the stage has two values: any level between them gives the cut).
void ColourCutMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask);

// The one threshold it is suggested with: between the stage's two values.
std::vector<Threshold> ColourCutLevels(const Tuning& tuning);

}  // namespace outcrop
