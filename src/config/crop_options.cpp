/*
 * Turns crop option values into their key names and back. Parsing is exact and case-sensitive, and
 * unknown text gives nullopt instead of a default.
 */
#include "config/crop_options.h"

namespace outcrop {

// Whatever is not kTight reads as "upright", so a new box kind needs a branch here and in
// ParseBoxName.
const char* BoxName(BoxKind box) { return box == BoxKind::kTight ? "tight" : "upright"; }

const char* ObjectsName(Objects objects) { return objects == Objects::kAll ? "all" : "one"; }

std::optional<Objects> ParseObjectsName(std::string_view text) {
  if (text == "one") return Objects::kOne;
  if (text == "all") return Objects::kAll;
  return std::nullopt;
}

std::optional<Pictures> ParsePicturesName(std::string_view text) {
  if (text == "usual") return Pictures::kUsual;
  if (text == "all") return Pictures::kAll;
  return std::nullopt;
}

std::optional<BoxKind> ParseBoxName(std::string_view text) {
  if (text == "upright") return BoxKind::kUpright;
  if (text == "tight") return BoxKind::kTight;
  return std::nullopt;
}

}  // namespace outcrop
