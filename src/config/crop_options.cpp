#include "config/crop_options.h"

namespace outcrop {

const char* BoxName(BoxKind box) { return box == BoxKind::kTight ? "tight" : "upright"; }

const char* DetectorName(Detector detect) {
  switch (detect) {
    case Detector::kGround:
      return "ground";
    case Detector::kScan:
      return "scan";
    case Detector::kEdges:
      return "edges";
    case Detector::kThreshold:
      break;
  }
  return "threshold";
}

const char* ObjectsName(Objects objects) { return objects == Objects::kAll ? "all" : "one"; }

std::optional<Objects> ParseObjectsName(std::string_view text) {
  if (text == "one") return Objects::kOne;
  if (text == "all") return Objects::kAll;
  return std::nullopt;
}

std::optional<BoxKind> ParseBoxName(std::string_view text) {
  if (text == "upright") return BoxKind::kUpright;
  if (text == "tight") return BoxKind::kTight;
  return std::nullopt;
}

std::optional<Detector> ParseDetectorName(std::string_view text) {
  if (text == "threshold") return Detector::kThreshold;
  if (text == "ground") return Detector::kGround;
  if (text == "scan") return Detector::kScan;
  if (text == "edges") return Detector::kEdges;
  return std::nullopt;
}

}  // namespace outcrop
