// The salient-object detector: how far each pixel is from the picture's border in the sense of
// the minimum barrier (the least rise and fall of colour along any path to the border), joined
// with how unlike each pixel is to the colours of the four sides of the border. Real photographs
// have grounds that are textured, unevenly lit and cluttered, but the object still stands apart
// from what touches the frame: a path from it to the border has to cross its rim, a path over
// the ground does not, however the ground varies smoothly.
#pragma once

#include <opencv2/core.hpp>

#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

// One 8-bit channel the size of colour (best the small copy of an Analysis): 0 is ground, 255
// the most salient. Worked out on a copy of at most SalientParams::side pixels a side.
cv::Mat SalientStage(const cv::Mat& colour, const Tuning& tuning);

// The stage thresholded by t, small holes filled and specks opened away.
void SalientMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask);

// The thresholds it is suggested with: Otsu, then fixed levels.
std::vector<Threshold> SalientLevels(const Tuning& tuning);

// The minimum barrier distance of every pixel of one 8-bit channel from the image's border, by
// raster scans (exact on paths that turn at most passes times), as 32-bit floats.
cv::Mat BarrierDistance(const cv::Mat& channel, int passes);

}  // namespace outcrop
