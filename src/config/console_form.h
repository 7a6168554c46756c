// The one-line console form of a parameter record that `load` prints: fields in record order,
// threshold types by name and floats in their shortest single-precision form.
#pragma once

#include <cstdint>
#include <string>

#include "config/step_config.h"

namespace outcrop {

// "{Demo Port {Thresh Maxvalue type-name} ContourIndex Dir}", without a line end.
std::string ConsoleForm(const StepConfig& config);

// The printed name of an OpenCV threshold type code; empty for a code without a name.
std::string ThresholdTypeName(int64_t type);

// The shortest decimal that reads back as the same float; exponent form ("1e+06", "1.5e-05")
// when the decimal exponent is below -4 or at least 6.
std::string ShortestFloat(float value);

}  // namespace outcrop
