// What goes beyond the tuned chain, each chosen by a key of its own and off unless asked for: the
// box that is cut, the detector that finds the object, and settings chosen per file in a batch.
// A record of its own beside StepConfig, so that the parameter record, its console line and
// /SaveParam never change shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace outcrop {

// Which box of the chosen outline is cut.
enum class BoxKind {
  kUpright,  // the upright box around the outline's minimum-area rotated rectangle
  kTight,    // the outline's own upright bounding box
};

// What turns the picture into the one-channel image that is thresholded.
enum class Detector {
  kThreshold,  // the grayscale of the picture
  kGround,     // how unlike the picture's ground (taken from its border ring) each pixel is
};

struct CropOptions {
  BoxKind box = BoxKind::kUpright;
  Detector detect = Detector::kThreshold;
  // Batch and trial: keep the given settings for a file when their cut-out is judged good,
  // otherwise use that file's best suggested settings.
  bool auto_settings = false;

  bool operator==(const CropOptions&) const = default;
};

// The key values: "upright", "tight"; "threshold", "ground".
const char* BoxName(BoxKind box);
const char* DetectorName(Detector detect);
std::optional<BoxKind> ParseBoxName(std::string_view text);
std::optional<Detector> ParseDetectorName(std::string_view text);

}  // namespace outcrop
