/*
 * Prepares the records for one request's detection: a copy of the current ones, plus the network
 * when a model file is named.
 */
#include "control/model.h"

#include "detect/detectors.h"
#include "detect/learned.h"

namespace outcrop {

std::string TuningFor(const CropOptions& options, Tuning& tuning) {
  tuning = CurrentTuning();
  if (options.model.empty()) {
    // Without a file, only a detector that needs one is refused.
    if (RowOf(options.detect).model)
      return std::string("the ") + RowOf(options.detect).name +
             " detector needs a model file (the key model)";
    return {};
  }
  std::string error;
  tuning.model = LoadModel(options.model, error);
  if (!tuning.model) return "model " + options.model + ": " + error;
  return {};
}

}  // namespace outcrop
