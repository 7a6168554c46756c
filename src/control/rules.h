// GET /rules: the numbers and names the page shows and checks against, answered from their one
// source in the code (the judge's shares, the options' limits, the outcomes' names, the table of
// detectors with their words and suggested thresholds), so the page copies none of them.
#pragma once

#include <string>

#include "http/context.h"

namespace outcrop {

// {"whole_share":…,"speck_share":…,"min_share":…,"max_margin":…,"outcomes":[…],
//  "detectors":[{"name":…,"label":…,"step":…,"hint":…,"usual":…,"levels":[{threshold}…]}…]}
std::string RulesJson();

void rules(Context& c);

}  // namespace outcrop
