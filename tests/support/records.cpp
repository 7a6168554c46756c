/*
 * Formats a StepConfig as one labelled line, so a failed comparison shows which field differs, and
 * packs JSON into a string that may hold zero bytes.
 */
#include "support/records.h"

#include <fmt/format.h>

namespace outcrop::testing {

std::string Dump(const StepConfig& c) {
  return fmt::format(
      "Demo={}|Port={}|Thresh={}|Maxvalue={}|ThresholdType={}|ContourIndex={}|Dir={}", c.Demo,
      c.Port, c.Threshold.Thresh, c.Threshold.Maxvalue, c.Threshold.ThresholdType, c.ContourIndex,
      c.Dir);
}

std::string Msgpack(const nlohmann::ordered_json& j) {
  auto bytes = nlohmann::ordered_json::to_msgpack(j);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace outcrop::testing
