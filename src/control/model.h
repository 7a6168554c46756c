// The learned detector's network for a request: loaded from the model file the options name,
// kept between requests that name the same file (detect/learned), and handed to detection in a
// copy of the program's tuned records.
#pragma once

#include <string>

#include "config/crop_options.h"
#include "detect/tuning.h"

namespace outcrop {

// The records a request's detection runs with: the program's own, with the network of the model
// file options name, if any. Empty when ready; otherwise what keeps the request from running:
// the file that cannot be loaded, or the learned detector asked for without a model file.
std::string TuningFor(const CropOptions& options, Tuning& tuning);

}  // namespace outcrop
