// The ground detector: how unlike the picture's ground each pixel is. The ground's colour is
// taken from the picture's border ring, where a product photo shows only paper, cloth, card or
// table, and modelled as a smooth surface (so a paper sweep, a light fall-off or vignetting stay
// ground); a pixel's distance from that surface in Lab, in units of the ground's own noise or
// grain, is its difference. Shadows are darker ground of the same colour, so a darkening counts
// less than a change of colour or a lightening.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

// What the ring says of the ground, for the words a suggestion gives.
struct GroundLook {
  double lightness = 0;  // Lab L of the ground's mean, 0..100
  double chroma = 0;     // distance of its mean from gray, in Lab a-b units
  double noise = 0;      // robust spread of the ring about the model, in Lab units
};

// One 8-bit channel the size of colour: 0 is ground, 255 far from it. colour is 8-bit
// blue-green-red, best the small copy of an Analysis. look, when given, gets what the ring says;
// unshaded, when given, the same distance with darkening not counted at all (a shadow is ground
// there, and so is an object that only darkens it).
cv::Mat GroundDistance(const cv::Mat& colour, const Tuning& tuning, GroundLook* look = nullptr,
                       cv::Mat* unshaded = nullptr);

// The distance image thresholded by t; with a binary threshold above the faint level
// (GroundParams::faint_units: a little unlike the ground, too little to count on its own), grown into
// every faint pixel joined to it (the parts of an object only a little unlike the ground come
// with the parts that clearly are, while faint ground that touches nothing stays out). Gaps
// narrower than about a hundredth of the picture are then closed, so that an object made of
// parts that are each unlike the ground is one outline.
void GroundMask(const cv::Mat& distance, const Threshold& t, const Tuning& tuning, cv::Mat& mask);

// How sharply a three-channel picture (Lab) changes at each pixel: the length of its Sobel
// gradient over the three channels, as 32-bit floats.
cv::Mat ColourGradient(const cv::Mat& colour);

// 255 where the label (of connectedComponents, 32-bit) is one that keep marks, 0 elsewhere.
cv::Mat LabelsKept(const cv::Mat& labels, const std::vector<uchar>& keep);

// The Gaussian's sigma the picture is smoothed with before its distance is measured, in pixels.
double GroundBlur(cv::Size size, const GroundParams& p);

// The threshold settings the ground detector is suggested with first: Otsu on the distance.
Threshold GroundThreshold();

// The distance that is that many times the ground's own noise: the distance is scaled by the
// ground's noise, so a fixed level means the same on clean paper and on a grainy table.
double GroundLevel(double noise_units, const GroundParams& p);

// The thresholds the ground detector is suggested with: Otsu, then fixed levels of the noise.
std::vector<Threshold> GroundLevels(const Tuning& tuning);

}  // namespace outcrop
