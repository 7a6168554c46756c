// The interactive crop chain: one handler per step (load, gray, binary, ContourArea, MinAreaRect,
// crop). Each reads the slot an earlier step filled, fills its own and answers with its preview.
#pragma once

#include "control/tuning_state.h"
#include "http/context.h"

namespace outcrop {

// The handlers of POST /load, /gray, /binary, /ContourArea, /MinAreaRect and /crop, in the chain's
// order. A step whose input slot holds nothing usable fails by throwing before it changes any slot,
// so only that request ends (with 500 through the recovery) and the state stays as it was.
using Step = void(TuningState& state, Context& c);
Step load, gray, binary, ContourArea, MinAreaRect, crop;

}  // namespace outcrop
