#include "control/whole_chain.h"

#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/steps.h"
#include "http/json_text.h"
#include "util/base64.h"

namespace outcrop {
namespace {

constexpr char kBadFrom[] =
    "from: one of load, gray, binary, ContourArea, MinAreaRect, crop expected";

struct Stage {
  const char* name;
  void (*held)(TuningState&, Context&, const StepInput&);  // null for load, which reads first
};

constexpr Stage kStages[] = {{"load", nullptr},
                             {"gray", GrayHeld},
                             {"binary", BinaryHeld},
                             {"ContourArea", ContourAreaHeld},
                             {"MinAreaRect", MinAreaRectHeld},
                             {"crop", CropHeld}};

// The stage named by the query's `from`, load when there is none; nullopt for any other value or
// for a second `from`.
std::optional<size_t> FromStage(std::string_view query) {
  std::vector<std::optional<std::string>> values = QueryValues(query, "from");
  if (values.empty()) return 0;
  for (size_t i = 0; values.size() == 1 && values[0] && i < std::size(kStages); ++i)
    if (*values[0] == kStages[i].name) return i;
  return std::nullopt;
}

// Runs stage i as its route would, into stage's answer; a failure becomes the 500 with an empty
// body that the route's failure recovery would answer, its text kept in error.
void RunStage(TuningState& state, Context& stage, size_t i, const StepInput& in, cv::Mat& read,
              std::string& error) REQUIRES(state.mu) {
  try {
    if (kStages[i].held) kStages[i].held(state, stage, in);
    else LoadHeld(state, stage, in, std::move(read));
  } catch (const std::exception& e) {
    error = e.what();
    stage.res = Response{};
    stage.Status(500);
  } catch (...) {
    error = "unknown failure";
    stage.res = Response{};
    stage.Status(500);
  }
}

void AppendField(std::string& out, const char* key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, value);
}

// A preview's body is base64, which JSON carries as it is: appended whole, where the escaping
// would go through it character by character (megabytes for a full-size preview).
void AppendBody(std::string& out, std::string_view body) {
  if (!AllBase64Characters(body)) return AppendField(out, "body", body);
  out += ",\"body\":\"";
  out += body;
  out += '"';
}

void AppendStage(std::string& out, const char* name, const Response& res,
                 const std::string& error) {
  out += "{\"step\":";
  AppendJsonString(out, name);
  out += ",\"status\":" + std::to_string(res.status);
  AppendField(out, "type", res.Get("Content-Type"));
  if (auto size = res.Get("X-Picture-Size"); !size.empty()) AppendField(out, "picture_size", size);
  if (auto why = res.Get("X-Load-Error"); !why.empty()) AppendField(out, "load_error", why);
  if (!error.empty()) AppendField(out, "error", error);
  AppendBody(out, res.body);
  out += '}';
}

bool IsPreview(const Response& res) {
  return res.status == 200 && res.Get("Content-Type").starts_with("text/plain");
}

}  // namespace

void chain(TuningState& state, Context& c) {
  std::optional<size_t> from = FromStage(c.req.query);
  if (!from) return c.Text(400, kBadFrom);
  StepInput in = BindStep(c);
  // As the load route: the file is read before the mutex is taken.
  cv::Mat read;
  if (*from == 0) read = ReadForLoad(in);
  std::string out = "{\"steps\":[";
  MutexLock lock(state.mu);
  for (size_t i = *from; i < std::size(kStages); ++i) {
    Response res;
    Context stage(c.req, res);
    std::string error;
    RunStage(state, stage, i, in, read, error);
    if (i > *from) out += ',';
    AppendStage(out, kStages[i].name, res, error);
    if (!IsPreview(res)) break;
  }
  // Which load the steps worked on, so that a page tells when another window loaded since.
  out += "],\"load\":" + std::to_string(state.loads) + "}";
  c.Json(200, std::move(out));
}

}  // namespace outcrop
