#include "crop/choose.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "crop/suggest.h"
#include "detect/analysis.h"
#include "detect/detectors.h"
#include "detect/judge.h"

namespace outcrop {
namespace {

// The objects that settings and options give, with a missing rank or refused settings as nothing
// found.
std::vector<Found> TryWith(const cv::Mat& colour, const StepConfig& config,
                           const CropOptions& options, CropBuffers& buffers, const Tuning& tuning,
                           size_t* total = nullptr) {
  try {
    return FindObjects(colour, config, options, buffers.gray, buffers.binary, tuning, total);
  } catch (const std::out_of_range&) {
  } catch (const cv::Exception&) {
  }
  return {};
}

Choice Chosen(const cv::Mat& colour, std::vector<Found> objects, const StepConfig& settings,
              const CropOptions& options, size_t total = 0) {
  Choice c;
  c.total = std::max(total, objects.size());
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
               CropBuffers& buffers, const Tuning& tuning) {
  Scene scene = MakeScene(colour, tuning);
  auto judged = [&](const Found& f) {
    return JudgeFound(scene, f.outline, DealRect(f.Box(options.box), SizeList(colour)), tuning);
  };
  auto good = [&](const std::vector<Found>& objects) {
    for (const Found& f : objects)
      if (judged(f).score < tuning.judge.good_score) return false;
    return !objects.empty();
  };
  auto apart = [&](const std::vector<Found>& objects) {
    for (const Found& f : objects)
      if (judged(f).whole_frame) return false;
    return !objects.empty();
  };
  size_t total = 0;
  std::vector<Found> given = TryWith(colour, config, options, buffers, tuning, &total);
  if (good(given)) {
    Choice c = Chosen(colour, std::move(given), config, options, total);
    c.reason = "the given settings";
    return c;
  }
  // Each at its row's usual threshold.
  struct Fallback {
    Detector detect;
    const char* reason;
  } fallbacks[] = {{Detector::kScan, "prints on a page: difference from the page"},
                   {Detector::kGround, "objects unlike their ground"}};
  for (const Fallback& f : fallbacks) {
    StepConfig settings = config;
    settings.Threshold = RowOf(f.detect).levels(tuning).front();
    CropOptions o = options;
    o.detect = f.detect;
    size_t found = 0;
    std::vector<Found> objects = TryWith(colour, settings, o, buffers, tuning, &found);
    if (!apart(objects)) continue;
    Choice c = Chosen(colour, std::move(objects), settings, o, found);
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
bool Promising(const Scene& scene, const StepConfig& config, const Tuning& tuning) {
  cv::Mat gray, mask;
  ToGray(scene.analysis.colour, gray);
  try {
    ToBinary(gray, config.Threshold, mask);
  } catch (const cv::Exception&) {
    return false;
  }
  if (config.ContourIndex < 0) return false;
  size_t last =
      static_cast<size_t>(config.ContourIndex) + static_cast<size_t>(tuning.choose.promising_ranks);
  std::vector<Contour> outlines = OutlinesByArea(mask, last + 1);
  for (const Contour& c : outlines)
    if (JudgeCut(scene.evidence, c, TightBox(c), tuning).score >= tuning.judge.good_score)
      return true;
  return false;
}

Choice AutoOne(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
               CropBuffers& buffers, const Tuning& tuning) {
  const JudgeParams& judge = tuning.judge;
  Scene scene = MakeScene(colour, tuning);
  bool worth = options.detect != Detector::kThreshold || Promising(scene, config, tuning);
  std::vector<Found> given =
      worth ? TryWith(colour, config, options, buffers, tuning) : std::vector<Found>{};
  Judgement judged;
  if (!given.empty())
    judged = JudgeFound(scene, given[0].outline,
                        DealRect(given[0].Box(options.box), SizeList(colour)), tuning);
  // The given cut-out stands against the picture's suggestions: it is kept unless the best of
  // them cuts something else and ranks above it or completes it.
  std::vector<Candidate> candidates = Suggest(colour, scene, config, SuggestFor::kCut, tuning);
  // The best judgement of a cut other than chosen: the given one's and the suggestions'.
  auto runner_up = [&](const Rectangle& chosen) {
    double best = -1;
    if (!given.empty() && BoxIoU(given[0].Box(BoxKind::kTight), chosen) < tuning.choose.same_cut)
      best = judged.score;
    for (const Candidate& other : candidates)
      if (BoxIoU(other.rect, chosen) < tuning.choose.same_cut) best = std::max(best, other.score);
    return best;
  };
  auto keep_given = [&] {
    const double other = runner_up(given[0].Box(BoxKind::kTight));
    Choice c = Chosen(colour, std::move(given), config, options);
    c.score = judged.score;
    c.runner_up = other;
    c.reason = "the given settings";
    return c;
  };
  if (judged.score >= judge.found_score) {
    if (candidates.empty()) return keep_given();
    const Candidate& best = candidates.front();
    Rectangle cut = given[0].Box(BoxKind::kTight);
    if (BoxIoU(best.rect, cut) >= tuning.choose.same_cut) return keep_given();
    if (judged.objectness >= best.order &&
        !Completes(best.rect, best.score, cut, judged.score, judge))
      return keep_given();
  }
  // A cut alone is never offered below the found score, but the network's, however unsure it is
  // (its low score flags it doubtful): no candidate is no object.
  if (candidates.empty()) {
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
  const double other = runner_up(best.rect);
  Choice c = Chosen(colour, {found}, settings, o);
  c.suggested = true;
  c.score = best.score;
  c.runner_up = other;
  c.reason = std::move(best.reason);
  return c;
}

}  // namespace

Choice ChooseCut(const cv::Mat& colour, const StepConfig& config, const CropOptions& options,
                 CropBuffers& buffers, const Tuning& tuning) {
  if (options.auto_settings) {
    return options.objects == Objects::kAll ? AutoAll(colour, config, options, buffers, tuning)
                                            : AutoOne(colour, config, options, buffers, tuning);
  }
  size_t total = 0;
  std::vector<Found> found =
      FindObjects(colour, config, options, buffers.gray, buffers.binary, tuning, &total);
  return Chosen(colour, std::move(found), config, options, total);
}

}  // namespace outcrop
