// The whole tuned chain on one image file: read, grayscale, threshold, contours ranked by area,
// the chosen contour's box clamped to the image, and that part of the colour image written into
// the `crop` sub-folder beside the file. Works on images of its own; shares no state.
#pragma once

#include <string>

#include "config/step_config.h"

namespace outcrop {

// True when the cut-out was written. False when the file cannot be read as an image (nothing is
// made then) or the cut-out cannot be written (sub-folder not made, no permission, encoder
// failure). Throws std::out_of_range for a contour rank beyond the contours found, and
// cv::Exception for a threshold type OpenCV refuses, both before anything is written.
bool Crop(const std::string& file, const StepConfig& config);

}  // namespace outcrop
