#include "config/crop_options.h"

namespace outcrop {

const char* BoxName(BoxKind box) { return box == BoxKind::kTight ? "tight" : "upright"; }

const char* DetectorName(Detector detect) {
  return detect == Detector::kGround ? "ground" : "threshold";
}

std::optional<BoxKind> ParseBoxName(std::string_view text) {
  if (text == "upright") return BoxKind::kUpright;
  if (text == "tight") return BoxKind::kTight;
  return std::nullopt;
}

std::optional<Detector> ParseDetectorName(std::string_view text) {
  if (text == "threshold") return Detector::kThreshold;
  if (text == "ground") return Detector::kGround;
  return std::nullopt;
}

}  // namespace outcrop
