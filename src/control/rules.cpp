/*
 * Builds the JSON by appending text in order, afresh for each request. RulesJson opens the outer
 * object and closes it at its end, and DetectorJson adds one complete object per detector. Both
 * read the same Tuning, so the shares and the suggested levels come from one set of values.
 */
#include "control/rules.h"

#include <cstdio>

#include "config/crop_options.h"
#include "control/outcomes.h"
#include "control/suggestions.h"
#include "detect/detectors.h"
#include "detect/tuning.h"
#include "http/json_text.h"

namespace outcrop {
namespace {

// The leading comma needs a member already written before it; key goes in unescaped.
void AppendField(std::string& out, const char* key, const char* text) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, text);
}

std::string DetectorJson(const DetectorRow& row, const Tuning& tuning) {
  std::string out = "{\"name\":";
  AppendJsonString(out, row.name);
  AppendField(out, "label", row.label);
  AppendField(out, "step", row.step);
  AppendField(out, "hint", row.hint);
  AppendField(out, "usual", row.usual);
  out += row.model ? ",\"model\":true" : ",\"model\":false";
  out += ",\"levels\":[";
  bool first = true;
  for (const Threshold& t : row.levels(tuning)) {
    if (!first) out += ',';
    first = false;
    out += ThresholdJson(t);
  }
  return out + "]}";
}

}  // namespace

std::string RulesJson() {
  const Tuning& tuning = CurrentTuning();
  const CropOptions defaults;
  char shares[160];
  // The object stays open for the arrays. %g keeps six significant digits.
  std::snprintf(shares, sizeof shares,
                "{\"whole_share\":%g,\"speck_share\":%g,\"min_share\":%g,\"max_margin\":%d",
                tuning.judge.whole_share, tuning.judge.speck_share, defaults.min_share, kMaxMargin);
  std::string out = shares;
  out += ",\"outcomes\":[";
  // Counting from 0 makes a name's index in the array its Outcome value.
  for (int k = 0; k <= static_cast<int>(kLastOutcome); ++k) {
    if (k > 0) out += ',';
    AppendJsonString(out, OutcomeName(static_cast<Outcome>(k)));
  }
  out += "],\"detectors\":[";
  bool first = true;
  for (const DetectorRow& row : Detectors()) {
    if (!first) out += ',';
    first = false;
    out += DetectorJson(row, tuning);
  }
  return out + "]}";
}

void rules(Context& c) { c.Json(200, RulesJson()); }

}  // namespace outcrop
