// A print's rectangle on a scanned page, refined at the picture's own resolution: the scan
// detector finds each print on a small, smoothed copy, which rounds its sides outwards by a few
// pixels; here each side is moved to where the page ends, found from outside in along many short
// profiles across it, so a white border a few gray levels lighter than the page stays part of the
// print and the picture's own strong edges inside it are never taken for the print's.
#pragma once

#include <opencv2/core.hpp>

namespace outcrop {

// rect refined on the 8-bit grayscale of the picture; rect itself where a side shows no edge.
cv::RotatedRect RefinePrint(const cv::Mat& gray, const cv::RotatedRect& rect);

}  // namespace outcrop
