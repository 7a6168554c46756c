// Where a cut-out lies in its source. The program does not report the place, but a cut-out is a
// sub-rectangle of the decoded source (to the bit for PNG; re-encoded, so only close, for JPEG),
// so it is found by matching: on reduced copies first, then at full size in a small window.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

namespace outcrop_bench {

struct Located {
  cv::Rect rect;      // in the source
  double difference;  // mean absolute difference per channel value there; 0 for an exact copy
};

// Both images in the same colour layout (CV_8UC3). Nothing when the cut-out is larger than the
// source in either direction or empty.
std::optional<Located> LocateCutOut(const cv::Mat& source, const cv::Mat& cut);

// Intersection over union of two rectangles; 0 when either is empty.
double IoU(const cv::Rect& a, const cv::Rect& b);

}  // namespace outcrop_bench
