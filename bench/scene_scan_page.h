// The flatbed's side of a scan: the off-white page under the prints, the dark strip a lid left
// ajar shows along one edge, dust and hairs on the glass, and the scanner's uneven light, blur and
// noise. Lengths are asked in millimetres and drawn at the scan's pixels per millimetre.
#pragma once

#include <opencv2/core.hpp>

namespace outcrop_bench {

// An off-white page of the given colour (CV_32FC3), with the paper's faint mottling and fibres.
cv::Mat BlankPage(cv::Size size, const cv::Scalar& paper, double per_mm, cv::RNG& rng);

// The edge of the frame a lid strip lies along.
enum class LidSide { kNone, kTop, kLeft, kRight };

// Paints the dark strip about `mm` wide along that edge (a wedge: wider at the hinge's end, its
// inner edge soft) and returns the part of the page it may reach.
cv::Rect LayLid(cv::Mat& page, LidSide side, double mm, double per_mm, cv::RNG& rng);

// Darkens the page under specks of dust and a few hairs or lint threads lying on the glass.
void ScatterDust(cv::Mat& page, double per_mm, cv::RNG& rng);

// The scanner: light that is uneven along and across the lamp, a little blur, the sensor's noise
// with faint streaks along the head's travel (down a portrait page's long side); then 8 bits.
cv::Mat ScanOut(cv::Mat page, bool landscape, cv::RNG& rng);

}  // namespace outcrop_bench
