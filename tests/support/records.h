// Test support for the binding tests: a record written out field by field, exactly, and a body in
// MessagePack.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "config/step_config.h"

namespace outcrop::testing {

// "Demo=a|Port=|Thresh=0|Maxvalue=0|ThresholdType=0|ContourIndex=0|Dir=", numbers in their
// shortest exact form, so that two records dump alike only when every field is equal.
std::string Dump(const StepConfig& c);

std::string Msgpack(const nlohmann::ordered_json& j);

}  // namespace outcrop::testing
