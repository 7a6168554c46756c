// The demo-picture handler: answers with the current preview, or with the demo picture (demo.png
// in the page's folder) while there is none.
#pragma once

#include "control/tuning_state.h"
#include "http/context.h"

namespace outcrop {

void picture(TuningState& state, Context& c);

}  // namespace outcrop
