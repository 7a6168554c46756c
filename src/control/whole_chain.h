// POST /chain: the tuning steps from a named one through the crop in one request, under one hold
// of the tuning state's mutex, answering every step's preview at once, so that a page following a
// slider pays one round trip per update instead of one per step.
#pragma once

#include "control/tuning_state.h"
#include "http/context.h"

namespace outcrop {

// POST /chain?from=STEP[&fit=W]: STEP is one of load, gray, binary, ContourArea, MinAreaRect,
// crop (the step routes' names); without `from` the chain starts at load. The body is the step
// routes' record, bound once for every step. Each step runs exactly as its own route does, in
// order, and the chain stops after the first step whose answer is not a preview. Answers 200 with
// {"steps":[{"step":"binary","status":200,"type":"text/plain; charset=utf-8",
// "picture_size":"4000x3000","body":"..."},...]}: per step that ran, the status, content type and
// body its route would have answered (the base64 preview, or load's error text), its
// X-Picture-Size as "picture_size" and its X-Load-Error as "load_error" when it set them, and for
// a step that failed (status 500, empty body) the failure's text as "error". A `from` that is not
// one step's name, or given twice, is answered 400 before anything runs.
void chain(TuningState& state, Context& c);

}  // namespace outcrop
