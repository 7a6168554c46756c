#include "control/try_first.h"

#include <stdexcept>

#include "control/batch.h"
#include "control/model.h"
#include "control/outcomes.h"
#include "crop/crop.h"
#include "crop/source.h"
#include "params/bind.h"
#include "params/options.h"

namespace outcrop {
namespace {

FileOutcome TryOne(const std::string& path, const StepConfig& config, const CropOptions& options,
                   const Tuning& tuning, CropBuffers& buffers) {
  SourceFile source = ReadSource(path, options.lossless, options.pictures == Pictures::kAll);
  const cv::Mat& colour = source.colour;
  FileOutcome out = NewOutcome(path, Outcome::kUnreadable, colour.size());
  if (!source.damage.empty()) {
    out.kind = Outcome::kDamaged;
    out.damage = std::move(source.damage);
    return out;
  }
  if (colour.empty()) return out;
  std::vector<cv::Mat> cuts;
  try {
    cuts = CutsForRun(colour, config, options, tuning, buffers, out);
  } catch (const std::out_of_range&) {
    out.kind = Outcome::kStopped;
    return out;
  } catch (const cv::Exception&) {
    out.kind = Outcome::kStopped;  // settings the chain refuses stop a run as well
    return out;
  }
  if (cuts.empty()) {
    out.kind = Outcome::kNoObject;
    return out;
  }
  out.cut = cuts[0].size();
  // What a run would write, made and let go: its box on the grid, or its pixels encoded anew.
  if (options.lossless) LosslessForRun(path, source, colour, cuts[0], out);
  out.kind = MadeOutcome(out.cut, out.source);
  out.thumb = ThumbJpeg(cuts[0], kTrialThumbSide);
  // Every object's cut-out, for a trial of several objects per file.
  if (cuts.size() > 1)
    for (const cv::Mat& cut : cuts) out.more_thumbs.push_back(ThumbJpeg(cut, kTrialThumbSide / 2));
  return out;
}

}  // namespace

void try_first(Context& c) {
  StepConfig config;  // as /batch binds it: all empty and zero
  Bind(c.req, config);
  CropOptions options;
  BindOptions(c.req, options);
  Tuning tuning;
  if (std::string error = TuningFor(options, tuning); !error.empty()) return c.Text(400, error);
  std::vector<std::string> files = ListBatchFiles(config.Dir, options.pictures);
  std::string body = "{\"total\":" + std::to_string(files.size()) + ",\"files\":[";
  CropBuffers buffers;
  for (size_t i = 0; i < files.size() && i < kTrialFiles; ++i) {
    if (i > 0) body += ',';
    body += FileOutcomeJson(TryOne(files[i], config, options, tuning, buffers), true);
  }
  c.Json(200, body + "]}");
}

}  // namespace outcrop
