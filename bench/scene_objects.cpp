/*
 * Turns a kind's name into a call of its maker through a fixed table, passing area, look and rng
 * on unchanged; a new kind needs an entry in both the list and the table, as a name without a
 * maker throws.
 */
#include "scene_objects.h"

#include <map>
#include <stdexcept>

namespace outcrop_bench {

const std::vector<std::string>& ObjectKinds() {
  static const std::vector<std::string> kinds = {"print", "figure", "coin", "disc", "badge"};
  return kinds;
}

Sprite MakeObject(const std::string& kind, double area, const Look& look, cv::RNG& rng) {
  static const std::map<std::string, Sprite (*)(double, const Look&, cv::RNG&)> kMakers = {
      {"print", MakePrint},
      {"figure", MakeFigure},
      {"coin", MakeCoin},
      {"disc", MakeDisc},
      {"badge", MakeBadge}};
  auto it = kMakers.find(kind);
  if (it == kMakers.end()) throw std::invalid_argument("no object kind " + kind);
  return it->second(area, look, rng);
}

}  // namespace outcrop_bench
