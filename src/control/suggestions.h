// Suggested settings as the page and scripts see them: POST /suggest on the loaded picture, the
// JSON of a candidate and of the settings a file got in a batch with settings per file.
#pragma once

#include <string>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "control/outcomes.h"
#include "control/tuning_state.h"
#include "crop/choose.h"
#include "crop/suggest.h"
#include "http/context.h"

namespace outcrop {

// {"threshold":{"thresh":…,"maxvalue":…,"threshold_type":…},"contour_index":…,"box":…} with
// "detect" after it unless the detector is the threshold chain, and "objects", "straighten" and
// "margin" where they are not the chain's own: keys a request binds back.
std::string SettingsJson(const StepConfig& settings, const CropOptions& options);

// {"thresh":…,"maxvalue":…,"threshold_type":…}: the threshold record as a request binds it back.
std::string ThresholdJson(const Threshold& t);

// {"settings":{…},"rect":[x,y,w,h],"score":…,"reason":…}
std::string CandidateJson(const Candidate& c);

// Notes in out what a run with the options chose for its file: the box, and with settings per
// file the settings, whether they were suggested and why, and for one object how sure the judge
// is (doubtful below the tuning's good score).
void NoteChoice(FileOutcome& out, const Choice& choice, const CropOptions& asked,
                const Tuning& tuning);

// POST /suggest: {"size":[w,h],"candidates":[…]} for the loaded picture, best first, starting
// from the request's settings; 409 with {"error":…} when no picture is loaded. Holds the tuning
// lock while it looks, as a step does.
void suggest(TuningState& state, Context& c);

}  // namespace outcrop
