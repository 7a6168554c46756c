// The one record of the interactive tuning: every slot the steps fill, under one mutex. Each step
// holds the mutex from its first slot access until its answer is made.
#pragma once

#include <mutex>
#include <optional>

#include <opencv2/core.hpp>

#include "util/picture.h"

namespace outcrop {

struct TuningState {
  std::mutex mu;
  std::optional<PreviewImage> img;  // the current preview
};

}  // namespace outcrop
