// The scan detector: prints lying on a flatbed's page. The page is flat and evenly lit, so its
// colour is the median of the border ring (which a dark lid strip along one edge does not move);
// a pixel's difference from it counts lightening and darkening alike, in units of the page's own
// noise, and the edges of the page's light are added to it, so that a white print border on an
// off-white page, a few Lab units apart, still stands out along its edge.
#pragma once

#include <opencv2/core.hpp>

#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

// One 8-bit channel the size of colour (best the small copy of an Analysis): 0 is page.
cv::Mat PageDistance(const cv::Mat& colour, const Tuning& tuning);

// The distance thresholded by t, gaps closed and every outline filled, so that a print whose
// inside is close to the page's colour is one solid object with its border.
void ScanMask(const cv::Mat& distance, const Threshold& t, const Tuning& tuning, cv::Mat& mask);

// The threshold the scan detector is suggested with: a fixed level of a few noise units.
Threshold ScanThreshold(const Tuning& tuning);

}  // namespace outcrop
