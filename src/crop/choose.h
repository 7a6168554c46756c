// Which parts of a picture are cut, under the settings and options a request gave: the chain with
// its detector, box, objects, straightening and margin, or, with "auto", those settings while
// their cut-out is judged good and the picture's best suggestion otherwise. Used alike by the
// batch and the trial.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "crop/chain.h"
#include "crop/crop.h"
#include "crop/pieces.h"

namespace outcrop {

struct Choice {
  bool found = false;           // false: nothing worth cutting was found (auto, or objects "all")
  std::vector<Piece> pieces;    // the cut-outs: one, or with objects "all" one per object in
                                // reading order, at most max_objects of them
  size_t total = 0;             // with objects "all": how many objects the settings found
  StepConfig settings;          // the settings that gave them (with auto, perhaps a suggestion's)
  CropOptions options;
  bool suggested = false;       // auto replaced the given settings
  double score = 0;             // the judgement of the cut-out, with auto
  // With auto and one object: the best judgement of a cut of something else (the given cut or a
  // suggestion whose box is not the chosen one's), negative when there is none.
  double runner_up = -1;
  std::string reason;           // with auto: why these settings
};

// Without auto and with one object this is the chain and throws as it does (std::out_of_range
// for a rank beyond the outlines, cv::Exception for settings OpenCV refuses). With auto it never
// throws for the settings: a rank that is missing or settings that fail count as a cut-out judged
// bad. With objects "all" the rank is not used.
Choice ChooseCut(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
                 CropBuffers& buffers, const Tuning& tuning = CurrentTuning());

}  // namespace outcrop
