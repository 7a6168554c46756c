// The edge detector: what sharp edges close off from the picture's border. An object's rim is a
// sharp change of colour or light all the way round; the ground's grain changes little, and a
// light fall-off or a soft shadow's rim changes as much seen coarsely as finely, so neither is an
// edge, however strong. The ground is what the border reaches without crossing an edge, and the
// object is the rest. It finds what differs from the ground only by being darker (a dark disc or a
// figure's black ears on dark cloth), which the ground detector counts as shadow.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

// One 8-bit channel the size of colour (best the small copy of an Analysis): how sharply the
// picture's colour (Lab) changes at each pixel, in units of the sharpest of the border ring's own
// grain (the change that only a twentieth of the ring exceeds); EdgeParams::full_scale units give
// 255. A change that is not much stronger seen finely than coarsely is 0.
cv::Mat EdgeStage(const cv::Mat& colour, const Tuning& tuning);
// The same from the picture's fine gradient, FineGradient(colour), where it is at hand.
cv::Mat EdgeStage(const cv::Mat& colour, const cv::Mat& fine, const Tuning& tuning);

// The length of the Sobel gradient over the three channels of colour in Lab, after a Gaussian of
// one pixel, as 32-bit floats.
cv::Mat FineGradient(const cv::Mat& colour, const EdgeParams& p);

// The stage thresholded by t is the edges; the mask is every pixel that the frame's border does
// not reach through pixels off the edges (gaps in a rim of a pixel or two do not let it in).
void EdgeMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask);

// The stage value of a change that many times the ring's sharpest grain.
double EdgeLevel(double grain_units, const EdgeParams& p);

// The thresholds the edge detector is suggested with: edges twice, then four times the ring's
// sharpest grain.
std::vector<Threshold> EdgeLevels(const Tuning& tuning);

}  // namespace outcrop
