#include "crop/choose.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "crop/chain.h"
#include "crop/suggest.h"

namespace outcrop {
namespace {

Choice Chain(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
             CropBuffers& buffers) {
  Choice c;
  c.settings = config;
  c.options = options;
  c.options.auto_settings = false;
  c.rect = ChainBox(colour, config, options, buffers.gray, buffers.binary);
  c.found = true;
  return c;
}

// The given settings' outline and cut-out, or nullopt when they find none.
std::optional<std::pair<Found, Rectangle>> GivenCut(const cv::Mat& colour, const StepConfig& config,
                                                    const CropOptions& options,
                                                    CropBuffers& buffers) {
  try {
    ToStage(colour, options.detect, buffers.gray);
    ToMask(buffers.gray, config.Threshold, options.detect, buffers.binary);
    Found f = FindAtRank(buffers.binary, config.ContourIndex, colour.size());
    Rectangle rect = DealRect(f.Box(options.box), SizeList(colour));
    return std::pair{std::move(f), rect};
  } catch (const std::out_of_range&) {
    return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

Choice ChooseCut(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
                 CropBuffers& buffers) {
  if (!options.auto_settings) return Chain(colour, config, options, buffers);
  Scene scene = MakeScene(colour);
  Choice c;
  c.settings = config;
  c.options = options;
  c.options.auto_settings = false;
  if (auto given = GivenCut(colour, config, options, buffers)) {
    Judgement j = JudgeFound(scene, given->first.outline, given->second);
    if (j.score >= kGoodScore) {
      c.found = true;
      c.rect = given->second;
      c.score = j.score;
      c.reason = "the given settings";
      return c;
    }
  }
  std::vector<Candidate> candidates = Suggest(colour, scene, config, options);
  if (candidates.empty() || candidates.front().score < kGoodScore) return c;
  Candidate& best = candidates.front();
  c.found = true;
  c.suggested = true;
  // The suggestion's settings with the box the request asked for.
  c.settings.Threshold = best.settings.Threshold;
  c.settings.ContourIndex = best.settings.ContourIndex;
  c.options.detect = best.options.detect;
  c.rect = options.box == BoxKind::kTight
               ? best.rect
               : DealRect(MinAreaBox(best.outline).BoundingRect, SizeList(colour));
  c.score = best.score;
  c.reason = std::move(best.reason);
  return c;
}

}  // namespace outcrop
