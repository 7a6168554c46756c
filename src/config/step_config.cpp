/*
 * Sets Demo alone; the other fields keep their empty or zero defaults.
 */
#include "config/step_config.h"

namespace outcrop {

StepConfig NewStepConfig() {
  StepConfig c;
  c.Demo = "demo.png";
  return c;
}

}  // namespace outcrop
