#include "crop/choose.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "crop/suggest.h"
#include "detect/analysis.h"
#include "detect/judge.h"
#include "detect/scan.h"

namespace outcrop {
namespace {

constexpr double kSameCut = 0.9;  // boxes this alike cut the same object

// The objects that settings and options give; throws as the chain does.
std::vector<Found> FindWith(const cv::Mat& colour, const StepConfig& config,
                            const CropOptions& options, CropBuffers& buffers) {
  ToStage(colour, options.detect, buffers.gray);
  ToMask(buffers.gray, config.Threshold, options.detect, buffers.binary);
  std::vector<Found> found =
      options.objects == Objects::kAll
          ? FindAll(buffers.binary, colour.size(), options.min_share)
          : std::vector<Found>{FindAtRank(buffers.binary, config.ContourIndex, colour.size())};
  if (options.detect == Detector::kScan) RefinePrints(colour, found);
  return found;
}

// The same, with a missing rank or refused settings as nothing found.
std::vector<Found> TryWith(const cv::Mat& colour, const StepConfig& config,
                           const CropOptions& options, CropBuffers& buffers) {
  try {
    return FindWith(colour, config, options, buffers);
  } catch (const std::out_of_range&) {
  } catch (const cv::Exception&) {
  }
  return {};
}

Choice Chosen(const cv::Mat& colour, std::vector<Found> objects, const StepConfig& settings,
              const CropOptions& options) {
  Choice c;
  c.settings = settings;
  c.options = options;
  c.options.auto_settings = false;
  for (const Found& f : objects) c.pieces.push_back(PieceOf(f, options, colour.size()));
  c.found = !c.pieces.empty();
  return c;
}

// With objects "all" and auto: the given settings when every object they give is judged good,
// otherwise the scan detector, then the ground detector, whichever finds objects first that are
// neither the whole frame nor specks (the least share already keeps specks out).
Choice AutoAll(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
               CropBuffers& buffers) {
  Scene scene = MakeScene(colour);
  auto judged = [&](const Found& f) {
    return JudgeFound(scene, f.outline, DealRect(f.Box(options.box), SizeList(colour)));
  };
  auto good = [&](const std::vector<Found>& objects) {
    for (const Found& f : objects)
      if (judged(f).score < kGoodScore) return false;
    return !objects.empty();
  };
  auto apart = [&](const std::vector<Found>& objects) {
    for (const Found& f : objects)
      if (judged(f).whole_frame) return false;
    return !objects.empty();
  };
  std::vector<Found> given = TryWith(colour, config, options, buffers);
  if (good(given)) {
    Choice c = Chosen(colour, std::move(given), config, options);
    c.reason = "the given settings";
    return c;
  }
  struct Fallback {
    Detector detect;
    Threshold threshold;
    const char* reason;
  } fallbacks[] = {{Detector::kScan, ScanThreshold(), "prints on a page: difference from the page"},
                   {Detector::kGround, GroundThreshold(), "objects unlike their ground"}};
  for (const Fallback& f : fallbacks) {
    StepConfig settings = config;
    settings.Threshold = f.threshold;
    CropOptions o = options;
    o.detect = f.detect;
    std::vector<Found> objects = TryWith(colour, settings, o, buffers);
    if (!apart(objects)) continue;
    Choice c = Chosen(colour, std::move(objects), settings, o);
    c.suggested = true;
    c.reason = f.reason;
    return c;
  }
  Choice none;
  none.settings = config;
  none.options = options;
  return none;
}

// Whether settings of the threshold chain could find a good cut-out at all, judged on the small
// copy: the outlines around the rank (ranks move a little between sizes). Settings that give
// the whole frame, specks or noise there are not run at full size.
bool Promising(const Scene& scene, const StepConfig& config) {
  cv::Mat gray, mask;
  ToGray(scene.analysis.colour, gray);
  try {
    ToBinary(gray, config.Threshold, mask);
  } catch (const cv::Exception&) {
    return false;
  }
  if (config.ContourIndex < 0) return false;
  size_t last = static_cast<size_t>(config.ContourIndex) + 2;
  std::vector<Contour> outlines = OutlinesByArea(mask, last + 1);
  for (const Contour& c : outlines)
    if (JudgeCut(scene.evidence, c, TightBox(c)).score >= kGoodScore) return true;
  return false;
}

Choice AutoOne(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
               CropBuffers& buffers) {
  Scene scene = MakeScene(colour);
  bool worth = options.detect != Detector::kThreshold || Promising(scene, config);
  std::vector<Found> given = worth ? TryWith(colour, config, options, buffers) : std::vector<Found>{};
  Judgement judged;
  if (!given.empty())
    judged = JudgeFound(scene, given[0].outline, DealRect(given[0].Box(options.box), SizeList(colour)));
  auto keep_given = [&] {
    Choice c = Chosen(colour, std::move(given), config, options);
    c.score = judged.score;
    c.reason = "the given settings";
    return c;
  };
  // The given cut-out stands against the picture's suggestions: it is kept unless the best of
  // them cuts something else and ranks above it or completes it.
  std::vector<Candidate> candidates = Suggest(colour, scene, config, SuggestFor::kCut);
  if (judged.score >= kFoundScore) {
    if (candidates.empty()) return keep_given();
    const Candidate& best = candidates.front();
    Rectangle cut = given[0].Box(BoxKind::kTight);
    if (BoxIoU(best.rect, cut) >= kSameCut) return keep_given();
    if (judged.rank >= best.order && !Completes(best.rect, best.score, cut, judged.score))
      return keep_given();
  }
  if (candidates.empty() || candidates.front().score < kFoundScore) {
    Choice none;
    none.settings = config;
    none.options = options;
    return none;
  }
  // The suggestion's settings with the box, straightening and margin the request asked for.
  Candidate& best = candidates.front();
  StepConfig settings = config;
  settings.Threshold = best.settings.Threshold;
  settings.ContourIndex = best.settings.ContourIndex;
  CropOptions o = options;
  o.detect = best.options.detect;
  Found found{best.outline, best.rect};
  Choice c = Chosen(colour, {found}, settings, o);
  c.suggested = true;
  c.score = best.score;
  c.reason = std::move(best.reason);
  return c;
}

}  // namespace

Choice ChooseCut(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
                 CropBuffers& buffers) {
  if (options.auto_settings) {
    return options.objects == Objects::kAll ? AutoAll(colour, config, options, buffers)
                                            : AutoOne(colour, config, options, buffers);
  }
  return Chosen(colour, FindWith(colour, config, options, buffers), config, options);
}

}  // namespace outcrop
