// The parameter record that every step request and the batch request may carry.
#pragma once

#include <cstdint>
#include <string>

namespace outcrop {

struct Threshold {
  float Thresh = 0;
  float Maxvalue = 0;
  int64_t ThresholdType = 0;  // OpenCV threshold type code, passed on unchanged
};

struct StepConfig {
  std::string Demo;  // image to load, absolute or relative to the working directory
  std::string Port;  // accepted and bound; read by nothing
  struct Threshold Threshold;
  int64_t ContourIndex = 0;  // rank among the contours by area, 0 the largest
  std::string Dir;           // folder the batch crops
};

// A record naming the demo picture; no request is bound into it.
StepConfig NewStepConfig();

}  // namespace outcrop
