// Masks of whole regions: a stage thresholded, its gaps closed and every outline filled, so that
// an object whose inside is close to the ground (a print's middle, a face's shading) is one solid
// region with its rim. The scan and salient detectors make their masks so.
#pragma once

#include <opencv2/core.hpp>

#include "config/step_config.h"

namespace outcrop {

// stage thresholded by t, closed with a round kernel of the shorter side over close_per_side,
// and each outermost outline filled with t's maximum value (255 when it is 0).
void FilledRegions(const cv::Mat& stage, const Threshold& t, int close_per_side, cv::Mat& mask);

}  // namespace outcrop
