// The interactive crop chain: one handler per step (load, gray, binary, ContourArea, MinAreaRect,
// crop). Each reads the slot an earlier step filled, fills its own and answers with its preview.
#pragma once

#include "control/tuning_state.h"
#include "http/context.h"

namespace outcrop {

// A step whose input slot holds nothing usable fails by throwing before it changes any slot, so
// only that request ends (with 500 through the recovery) and the state stays as it was.
void load(TuningState& state, Context& c);
void gray(TuningState& state, Context& c);
void binary(TuningState& state, Context& c);
void ContourArea(TuningState& state, Context& c);
void MinAreaRect(TuningState& state, Context& c);
void crop(TuningState& state, Context& c);

}  // namespace outcrop
