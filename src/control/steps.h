// The interactive crop chain: one handler per step (load, gray, binary, ContourArea, MinAreaRect,
// crop). Each reads the slot an earlier step filled, fills its own and answers with its preview.
#pragma once

#include <opencv2/core/mat.hpp>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "control/tuning_state.h"
#include "http/context.h"

namespace outcrop {

// The handlers of POST /load, /gray, /binary, /ContourArea, /MinAreaRect and /crop, in the chain's
// order. A step whose input slot holds nothing usable fails by throwing before it changes any slot,
// so only that request ends (with 500 through the recovery) and the state stays as it was.
using Step = void(TuningState& state, Context& c);
Step load, gray, binary, ContourArea, MinAreaRect, crop;

// What a step takes from its request: the parameter record and the options beyond it, each bound
// into a fresh record (a binding error leaves the unbound fields zero, and the step goes on).
struct StepInput {
  StepConfig config;
  CropOptions options;
};
StepInput BindStep(Context& c);

// The steps' own work, for a caller that holds the state's mutex across several of them: each
// fills its slot and answers c with its preview, or throws before it changes any slot. A step
// route is BindStep, the mutex, then its ...Held function.
// load's reading needs no slot: ReadForLoad prints the record's console line and reads the file,
// before the mutex is taken; LoadHeld stores what it read (or answers the load error).
cv::Mat ReadForLoad(const StepInput& in);
void LoadHeld(TuningState& state, Context& c, const StepInput& in, cv::Mat read)
    REQUIRES(state.mu);
void GrayHeld(TuningState& state, Context& c, const StepInput& in) REQUIRES(state.mu);
void BinaryHeld(TuningState& state, Context& c, const StepInput& in) REQUIRES(state.mu);
void ContourAreaHeld(TuningState& state, Context& c, const StepInput& in) REQUIRES(state.mu);
void MinAreaRectHeld(TuningState& state, Context& c, const StepInput& in) REQUIRES(state.mu);
void CropHeld(TuningState& state, Context& c, const StepInput& in) REQUIRES(state.mu);

}  // namespace outcrop
