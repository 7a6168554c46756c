// The demo-picture handler: answers with the current preview, or with demo.png while there is none.
#pragma once

#include "control/tuning_state.h"
#include "http/context.h"

namespace outcrop {

void picture(TuningState& state, Context& c);

}  // namespace outcrop
