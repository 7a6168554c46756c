#include "control/suggestions.h"

#include <cstdio>

#include "control/model.h"
#include "detect/detectors.h"
#include "http/json_text.h"
#include "params/bind.h"
#include "params/options.h"

namespace outcrop {

std::string ThresholdJson(const Threshold& t) {
  char text[96];
  std::snprintf(text, sizeof text, "{\"thresh\":%.9g,\"maxvalue\":%.9g,\"threshold_type\":%lld}",
                static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<long long>(t.ThresholdType));
  return text;
}

std::string SettingsJson(const StepConfig& s, const CropOptions& o) {
  std::string out = "{\"threshold\":" + ThresholdJson(s.Threshold) +
                    ",\"contour_index\":" + std::to_string(s.ContourIndex) + ",\"box\":";
  AppendJsonString(out, BoxName(o.box));
  if (o.detect != Detector::kThreshold) {
    out += ",\"detect\":";
    AppendJsonString(out, DetectorName(o.detect));
  }
  if (o.objects == Objects::kAll) out += ",\"objects\":\"all\"";
  if (o.straighten) out += ",\"straighten\":true";
  if (o.margin > 0) out += ",\"margin\":" + std::to_string(o.margin);
  return out + "}";
}

std::string CandidateJson(const Candidate& c) {
  char rest[160];
  // The corners become a position and size: Min (10,20) and Max (110,70) give [10,20,100,50].
  std::snprintf(rest, sizeof rest, ",\"rect\":[%d,%d,%d,%d],\"score\":%.3f,\"reason\":", c.rect.Min.x,
                c.rect.Min.y, c.rect.Max.x - c.rect.Min.x, c.rect.Max.y - c.rect.Min.y, c.score);
  std::string out = "{\"settings\":" + SettingsJson(c.settings, c.options) + rest;
  AppendJsonString(out, c.reason);
  return out + "}";
}

void NoteChoice(FileOutcome& out, const Choice& choice, const CropOptions& asked,
                const Tuning& tuning) {
  out.chosen = true;
  out.numbered = asked.objects == Objects::kAll;
  for (const Piece& piece : choice.pieces) {
    FileOutcome::Place place;
    const Rectangle& r = piece.rect;
    place.box[0] = r.Min.x;
    place.box[1] = r.Min.y;
    place.box[2] = r.Max.x - r.Min.x;
    place.box[3] = r.Max.y - r.Min.y;
    place.turned = piece.turned;
    place.angle = piece.angle;
    place.size = piece.size;
    out.places.push_back(place);
  }
  if (!asked.auto_settings) return;
  out.suggested = choice.suggested;
  out.reason = choice.found ? choice.reason : "no setting found an object";
  if (choice.found) out.settings = SettingsJson(choice.settings, choice.options);
  // One object's cut is judged: a doubtful one, below the good score, is for the user to check.
  if (choice.found && asked.objects != Objects::kAll) {
    out.judged = true;
    out.confidence = choice.score;
    out.lead = choice.runner_up >= 0 ? std::max(0.0, choice.score - choice.runner_up) : -1;
    out.review = choice.score < tuning.judge.good_score;
  }
}

void suggest(TuningState& state, Context& c) {
  StepConfig start;
  Bind(c.req, start);
  // A model file named lets the learned detector be suggested too.
  CropOptions options;
  BindOptions(c.req, options);
  options.detect = Detector::kThreshold;  // which detector the page shows is no matter here
  Tuning tuning;
  if (std::string error = TuningFor(options, tuning); !error.empty())
    return c.Json(400, "{\"error\":" + JsonString(error) + "}");
  // A copy of the picture, taken under the lock and judged outside it, so that no step waits
  // behind a suggestion; a copy, since the next load of that size writes into mat_org's pixels.
  cv::Mat picture;
  {
    MutexLock lock(state.mu);
    // After a failed load there is no picture, as for the steps, though mat_org keeps the last.
    if (state.mat.empty() || state.mat_org.empty())
      return c.Json(409, "{\"error\":\"no picture loaded\"}");
    picture = state.mat_org.clone();
  }
  Scene scene = MakeScene(picture, tuning);
  std::vector<Candidate> found = Suggest(picture, scene, start, SuggestFor::kSettings, tuning);
  std::string body = "{\"size\":[" + std::to_string(picture.cols) + "," +
                     std::to_string(picture.rows) + "],\"candidates\":[";
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) body += ',';
    body += CandidateJson(found[i]);
  }
  c.Json(200, body + "]}");
}

}  // namespace outcrop
