#include "control/model.h"

#include "detect/learned.h"

namespace outcrop {

std::string TuningFor(const CropOptions& options, Tuning& tuning) {
  tuning = CurrentTuning();
  if (options.model.empty()) {
    if (options.detect == Detector::kLearned)
      return "the learned detector needs a model file (the key model)";
    return {};
  }
  std::string error;
  tuning.model = LoadModel(options.model, error);
  if (!tuning.model) return "model " + options.model + ": " + error;
  return {};
}

}  // namespace outcrop
