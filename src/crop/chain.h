// The stages of the image chain, one call each: the tuning steps run them one at a time to show
// every stage, the batch runs them all in a row, so that the preview predicts the batch by
// construction and a new stage is one edit here.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "config/step_config.h"
#include "geometry/contours.h"

namespace outcrop {

// The grayscale of a blue-green-red image, into gray (its buffer reused when it fits).
void ToGray(const cv::Mat& colour, cv::Mat& gray);

// gray thresholded by t, into binary. Throws cv::Exception for a type OpenCV refuses.
void ToBinary(const cv::Mat& gray, const Threshold& t, cv::Mat& binary);

// The contour of binary at rank by area, 0 the largest. Throws std::out_of_range for a rank
// beyond the contours found.
Contour ContourByRank(const cv::Mat& binary, int64_t rank);

// The part of image that box's upright bounds cover, clamped to the image (DealRect), sharing
// image's pixels (CutRegion); throws as those do.
cv::Mat CutBox(const cv::Mat& image, const RotatedBox& box);

// The whole chain on a colour image: the part that the chosen contour's box covers. gray and
// binary hold the middle stages, so that a caller cropping many files reuses their buffers.
cv::Mat RunChain(const cv::Mat& colour, const StepConfig& config, cv::Mat& gray, cv::Mat& binary);

}  // namespace outcrop
