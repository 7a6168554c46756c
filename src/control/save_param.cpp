#include "control/save_param.h"

#include "config/step_config.h"
#include "params/bind.h"
#include "http/json_text.h"

namespace outcrop {

void SaveParam(Context& c) {
  StepConfig config;
  Bind(c.req, config);  // whatever it gives, the answer is the same
  c.Json(200, JsonString("ok"));
}

}  // namespace outcrop
