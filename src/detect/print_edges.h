// A print's rectangle on a scanned page, refined at the picture's own resolution: the scan
// detector finds each print on a small, smoothed copy, which rounds its sides outwards by a few
// pixels, or inwards where a white border melted into the page; here each side is moved to where
// the page begins, from the side's mean colour profile across it in Lab, so a white border a Lab
// unit or two off the page stays part of the print.
#pragma once

#include <opencv2/core.hpp>

#include "detect/tuning.h"

namespace outcrop {

// rect refined on the picture (8-bit blue-green-red); rect itself where no side can be found.
cv::RotatedRect RefinePrint(const cv::Mat& colour, const cv::RotatedRect& rect,
                            const Tuning& tuning);

}  // namespace outcrop
