// The table of detectors: each row is one way of turning a picture into the one-channel stage
// that is thresholded, with the mask it makes of that stage, the thresholds it is suggested with,
// what refines its finds, and its words for reasons and for the page. The chain, the suggestions,
// auto, the step handlers and the page (through the server's rules) all walk this table, so a new
// detector is a unit of its own, an enumerator of Detector and one row here.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

struct DetectorRow {
  Detector id;
  const char* name;   // the key's value: "threshold", "ground", ...
  const char* label;  // the page's name for it, in the detector list
  const char* step;   // the page's line under the stage's step ("Convert to grayscale")
  const char* hint;   // the page's explanation, a sentence or two
  const char* words;  // how a reason names what it found ("sharp-edged object")
  // The page's sentence on the usual threshold, "{level}" standing for the first suggested level's
  // value; empty where Otsu or the user's eye finds it.
  const char* usual;
  // Whether the stage is made at the size of the picture's small copy (detect/analysis) rather
  // than at the picture's own.
  bool small;
  // Whether its finds are prints whose rectangles are refined at the picture's own size.
  bool refines;
  // Whether it runs the model file the options name, and gives nothing without one.
  bool model;
  // picture (8-bit blue-green-red) -> stage (one 8-bit channel)
  void (*stage)(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage);
  // stage thresholded by t -> mask
  void (*mask)(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask);
  // The thresholds it is suggested with, the first its usual one (empty: the chain's own search
  // of threshold settings, which the suggestions run themselves).
  std::vector<Threshold> (*levels)(const Tuning& tuning);
};

// Every detector, in the order the page lists them.
const std::vector<DetectorRow>& Detectors();

// The row of a detector.
const DetectorRow& RowOf(Detector d);

// The key values: "threshold", "ground", "scan", "edges".
const char* DetectorName(Detector detect);
std::optional<Detector> ParseDetectorName(std::string_view text);

}  // namespace outcrop
