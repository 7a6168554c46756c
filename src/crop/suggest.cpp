#include "crop/suggest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <opencv2/imgproc.hpp>

#include "crop/chain.h"
#include "detect/detectors.h"
#include "detect/edges.h"
#include "detect/learned.h"
#include "detect/scan.h"

namespace outcrop {
namespace {

constexpr int kBinary = cv::THRESH_BINARY, kInverted = cv::THRESH_BINARY_INV;
constexpr int kOtsu = cv::THRESH_OTSU, kTriangle = cv::THRESH_TRIANGLE;

// One setting on the small copy: the mask's outlines, judged.
struct Trial {
  Threshold threshold;
  Detector detect = Detector::kThreshold;
  double level = 0;  // the threshold value OpenCV used (Otsu's and triangle's own)
  int64_t index = 0; // the outline's place in the ranking by area, 0 the largest
  Contour outline;   // small copy's pixels
  Rectangle box;     // its tight box, small copy's pixels
  Judgement judgement;
  double score = 0;
  double order = 0;  // the judgement's objectness, weighed by the box's steadiness once measured
};

// The stages of the small copy that the trials threshold, each detector's made once: the
// grayscale, and the ground's and the edges' from the judge's evidence (and its saliency, once
// the detectors tried first are told apart from the rest).
struct Stages {
  const Scene& scene;
  const Tuning& tuning;
  cv::Mat gray;
  std::vector<std::pair<Detector, cv::Mat>> made;

  const cv::Mat* Made(Detector d) const {
    if (d == Detector::kThreshold) return &gray;
    for (const auto& [id, stage] : made)
      if (id == d) return &stage;
    return nullptr;
  }

  const cv::Mat& Of(Detector d) {
    if (const cv::Mat* stage = Made(d)) return *stage;
    made.emplace_back(d, cv::Mat());
    RowOf(d).stage(scene.analysis.colour, tuning, made.back().second);
    return made.back().second;
  }
};

Stages MakeStages(const Scene& scene, const Tuning& tuning) {
  Stages st{scene, tuning, {}, {}};
  ToGray(scene.analysis.colour, st.gray);
  st.made.emplace_back(Detector::kGround, scene.evidence.distance);
  st.made.emplace_back(Detector::kEdges, scene.evidence.sharp);
  return st;
}

// Thresholds the detector's stage as its row does; gives the level used.
double MaskOf(Stages& st, const Threshold& t, Detector d, cv::Mat& mask) {
  const cv::Mat& stage = st.Of(d);
  if (d == Detector::kThreshold)
    return cv::threshold(stage, mask, t.Thresh, t.Maxvalue, static_cast<int>(t.ThresholdType));
  RowOf(d).mask(stage, t, st.tuning, mask);
  cv::Mat scratch;
  return cv::threshold(stage, scratch, t.Thresh, t.Maxvalue, static_cast<int>(t.ThresholdType));
}

// The first few outlines of mask (SuggestParams::ranks), or none when the mask is noise.
std::vector<Contour> TopOutlines(const cv::Mat& mask, const SuggestParams& p) {
  std::vector<Contour> all = FindContours(mask);
  if (all.size() > static_cast<size_t>(p.most_outlines)) return {};
  ArrSortArea ranked = RankContours(all);
  std::vector<Contour> out;
  for (size_t i = 0; i < ranked.Len() && i < static_cast<size_t>(p.ranks); ++i)
    out.push_back(*ranked.entries[i].PointsVector);
  return out;
}

void TrySetting(Stages& st, const Threshold& t, Detector d, std::vector<Trial>& trials) {
  cv::Mat mask;
  double level = MaskOf(st, t, d, mask);
  std::vector<Contour> outlines = TopOutlines(mask, st.tuning.suggest);
  for (size_t r = 0; r < outlines.size(); ++r) {
    Trial trial{t, d, level, static_cast<int64_t>(r), outlines[r], TightBox(outlines[r]), {}, 0, 0};
    trial.judgement = JudgeCut(st.scene.evidence, trial.outline, trial.box, st.tuning);
    trial.score = trial.judgement.score;
    trial.order = trial.judgement.objectness;
    // The network's own certainty says more of its cut than the judge's cues, which were made
    // for the detectors that know no object: it is the learned trial's score and order alike.
    // Only the whole frame and specks are no cut of its, however unsure it is.
    const bool learned_cut =
        d == Detector::kLearned && !trial.judgement.whole_frame && !trial.judgement.speck;
    if (learned_cut)
      trial.score = trial.order = LearnedCertainty(st.Of(d), trial.outline, st.tuning.learned);
    if (trial.score > 0 || learned_cut) trials.push_back(std::move(trial));
  }
}

// The worst overlap of trial's box with the best-matching box when the threshold moves by
// SuggestParams::nudge either way: 1 for a box that stays put.
double Steadiness(Stages& st, const Trial& trial) {
  double worst = 1;
  const float nudge = st.tuning.suggest.nudge;
  int type = static_cast<int>(trial.threshold.ThresholdType) & cv::THRESH_MASK;
  for (float step : {-nudge, nudge}) {
    Threshold moved{static_cast<float>(trial.level) + step, trial.threshold.Maxvalue, type};
    cv::Mat mask;
    MaskOf(st, moved, trial.detect, mask);
    double best = 0;
    for (const Contour& c : TopOutlines(mask, st.tuning.suggest))
      best = std::max(best, BoxIoU(TightBox(c), trial.box));
    worst = std::min(worst, best);
  }
  return worst;
}

// A step's words in a sentence: its first letter in lower case.
std::string Lower(const char* step) {
  std::string out = step;
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

const char* IndexWords(int64_t index) {
  static const char* kWords[] = {"largest outline", "second-largest outline",
                                 "third-largest outline"};
  constexpr int64_t kNamed = sizeof kWords / sizeof kWords[0];
  return index >= 0 && index < kNamed ? kWords[index] : "a smaller outline";
}

std::string GroundWords(const GroundLook& look, const SuggestParams& p) {
  if (look.chroma > p.coloured)
    return look.lightness > p.light_coloured ? "a light coloured ground" : "a coloured ground";
  if (look.lightness > p.light_paper) return "light paper";
  if (look.lightness < p.dark_ground) return "a dark ground";
  return "a mid-gray ground";
}

// Whether the outline's inside is darker than the ground around its box, on the grayscale.
bool DarkerThanGround(const cv::Mat& gray, const Trial& t, const SuggestParams& p) {
  cv::Rect box(t.box.Min.x, t.box.Min.y, t.box.Max.x - t.box.Min.x, t.box.Max.y - t.box.Min.y);
  cv::Mat inside = cv::Mat::zeros(gray.size(), CV_8UC1);
  std::vector<Contour> fill{t.outline};
  cv::drawContours(inside, fill, 0, cv::Scalar(kFullValue), cv::FILLED);
  int pad = std::max(p.band_least, std::max(box.width, box.height) / p.band_per);
  cv::Rect outer = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
                   cv::Rect(0, 0, gray.cols, gray.rows);
  cv::Mat band = cv::Mat::zeros(gray.size(), CV_8UC1);
  band(outer).setTo(kFullValue);
  band(box).setTo(0);
  if (cv::countNonZero(band) == 0) return false;
  return cv::mean(gray, inside)[0] < cv::mean(gray, band)[0];
}

// A reason in the detector's words: what was found on what ground, and with which setting.
std::string Reason(const Trial& t, const GroundLook& look, const cv::Mat& gray,
                   const Tuning& tuning) {
  std::string ground = GroundWords(look, tuning.suggest);
  const DetectorRow& row = RowOf(t.detect);
  int type = static_cast<int>(t.threshold.ThresholdType);
  std::string how = (type & kOtsu) ? "Otsu" : (type & kTriangle) ? "triangle" : [&] {
    char text[32];
    std::snprintf(text, sizeof text, "threshold %g", static_cast<double>(t.threshold.Thresh));
    return std::string(text);
  }();
  if (t.detect == Detector::kGround)
    return std::string(row.words) + " " + ground + ": difference from the ground, " + how + ", " +
           IndexWords(t.index);
  if (t.detect == Detector::kEdges) {
    char edge[96];
    // Grain units to one decimal.
    constexpr double kTenths = 10;
    std::snprintf(edge, sizeof edge, ": edges %gx the grain, %s",
                  std::round(static_cast<double>(t.threshold.Thresh) /
                             EdgeLevel(1, tuning.edges) * kTenths) / kTenths,
                  IndexWords(t.index));
    std::string words = row.words;
    words += " on ";
    words += ground;
    words += edge;
    return words;
  }
  if (t.detect != Detector::kThreshold)
    return std::string(row.words) + " on " + ground + ": " + Lower(row.step) + ", " + how + ", " +
           IndexWords(t.index);
  bool inverted = (type & cv::THRESH_MASK) == kInverted;
  std::string object =
      DarkerThanGround(gray, t, tuning.suggest) ? "dark object on " : "light object on ";
  return object + ground + ": " + (inverted ? "inverted, " : "plain, ") + how + ", " +
         IndexWords(t.index);
}

// The trial on the picture itself: for the ground and edge detectors the chain works on the same
// small copy, so it finds the same outline; the threshold chain runs at full size, where the
// outline's rank may differ, so the rank whose box matches is taken (full_gray: the picture in
// grayscale, where it is larger than its small copy). nullopt when none matches.
std::optional<Candidate> Confirm(const cv::Mat& colour, const Scene& scene, const cv::Mat& full_gray,
                                 const Trial& t, const SuggestParams& p) {
  Candidate c;
  c.settings.Threshold = t.threshold;
  c.options.box = BoxKind::kTight;
  c.options.detect = t.detect;
  c.score = t.score;
  c.order = t.order;
  if (t.detect != Detector::kThreshold) {
    c.settings.ContourIndex = t.index;
    c.rect = ToFull(scene.analysis, t.box);
    c.outline = ToFull(scene.analysis, t.outline);
    return c;
  }
  if (colour.size() == scene.analysis.colour.size()) {
    c.settings.ContourIndex = t.index;
    c.rect = t.box;
    c.outline = t.outline;
    return c;
  }
  cv::Mat mask;
  ToBinary(full_gray, t.threshold, mask);
  Rectangle want = ToFull(scene.analysis, t.box);
  std::vector<Contour> outlines = OutlinesByArea(mask, static_cast<size_t>(p.ranks + p.confirm_ranks));
  for (size_t r = 0; r < outlines.size(); ++r) {
    Rectangle box = TightBox(outlines[r]);
    if (BoxIoU(box, want) >= p.confirm_iou) {
      c.settings.ContourIndex = static_cast<int64_t>(r);
      c.rect = box;
      c.outline = std::move(outlines[r]);
      return c;
    }
  }
  return std::nullopt;
}

// The trial's cut on the picture itself where only the cut matters, not the rank: the threshold
// at full size around the box, the outline there that overlaps the box most.
std::optional<Candidate> ConfirmCut(const cv::Mat& colour, const Scene& scene, const Trial& t,
                                    const SuggestParams& p) {
  Candidate c;
  c.settings.Threshold = t.threshold;
  c.settings.ContourIndex = t.index;
  c.options.box = BoxKind::kTight;
  c.options.detect = t.detect;
  c.score = t.score;
  c.order = t.order;
  Rectangle want = ToFull(scene.analysis, t.box);
  if (t.detect != Detector::kThreshold || colour.size() == scene.analysis.colour.size()) {
    c.rect = want;
    c.outline = ToFull(scene.analysis, t.outline);
    return c;
  }
  int pad = std::max(p.confirm_pad, (want.Max.x - want.Min.x + want.Max.y - want.Min.y) /
                                        p.confirm_pad_per);
  cv::Rect around = cv::Rect(want.Min.x - pad, want.Min.y - pad, want.Max.x - want.Min.x + 2 * pad,
                             want.Max.y - want.Min.y + 2 * pad) &
                    cv::Rect(0, 0, colour.cols, colour.rows);
  cv::Mat gray, mask;
  ToGray(colour(around), gray);
  // Otsu's or the triangle's level over the whole picture, not over this part of it.
  Threshold fixed{static_cast<float>(t.level), t.threshold.Maxvalue,
                  static_cast<int64_t>(t.threshold.ThresholdType & cv::THRESH_MASK)};
  ToBinary(gray, fixed, mask);
  std::vector<Contour> outer;
  // Every outline, holes too: a dark object under a plain threshold is a hole in the ground.
  cv::findContours(mask, outer, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, around.tl());
  double best = 0;
  for (Contour& o : outer) {
    Rectangle box = TightBox(o);
    double overlap = BoxIoU(box, want);
    if (overlap > best) {
      best = overlap;
      c.rect = box;
      c.outline = std::move(o);
    }
  }
  if (best < p.confirm_iou) return std::nullopt;
  return c;
}

// For each trial in turn, the first later one that goes_before(later, it) says should go before it
// is moved to just before it, in its order.
template <typename GoesBefore>
void PutBeforeWhere(std::vector<Trial>& trials, GoesBefore goes_before) {
  for (size_t i = 0; i < trials.size(); ++i)
    for (size_t j = i + 1; j < trials.size(); ++j)
      if (goes_before(trials[j], trials[i])) {
        trials[j].order = trials[i].order;
        std::rotate(trials.begin() + static_cast<std::ptrdiff_t>(i),
                    trials.begin() + static_cast<std::ptrdiff_t>(j),
                    trials.begin() + static_cast<std::ptrdiff_t>(j) + 1);
        break;
      }
}

// The chain's own settings: inverted and plain, each with Otsu, the triangle and fixed levels.
std::vector<Threshold> ChainSettings(float maxvalue, const SuggestParams& p) {
  std::vector<Threshold> out;
  for (int type : {kInverted, kBinary}) {
    out.push_back({0, maxvalue, type | kOtsu});
    out.push_back({0, maxvalue, type | kTriangle});
    for (int i = 0; i < p.levels; ++i)
      out.push_back({p.first_level + static_cast<float>(i) * p.level_step, maxvalue, type});
  }
  return out;
}

// The detectors of the small copy that are suggested with levels of their own: they are tried
// before the chain's settings, on the same small copy.
bool TriedOnSmallCopy(const DetectorRow& row, const Tuning& tuning) {
  return row.small && !row.refines && !row.levels(tuning).empty();
}

// The records without the network: the other detectors alone.
Tuning WithoutModel(const Tuning& tuning) {
  Tuning plain = tuning;
  plain.model.reset();
  return plain;
}

}  // namespace

Scene MakeScene(const cv::Mat& colour, const Tuning& tuning) {
  Scene s;
  s.analysis = MakeAnalysis(colour);
  s.evidence = MakeEvidence(s.analysis.colour, tuning);
  return s;
}

Judgement JudgeFound(const Scene& scene, const Contour& outline, const Rectangle& rect,
                     const Tuning& tuning) {
  return JudgeCut(scene.evidence, ToSmall(scene.analysis, outline), ToSmall(scene.analysis, rect),
                  tuning);
}

// A scanned page: a light, flat ground holding rectangular prints, each of them found whole by the
// scan detector. The candidate cuts every print, straightened.
std::optional<Candidate> ScannedPrints(const Scene& scene, const Tuning& tuning) {
  const ScanParams& p = tuning.scan;
  const GroundLook& look = scene.evidence.look;
  if (look.lightness < p.page_lightness || look.chroma > p.page_chroma) return std::nullopt;
  cv::Mat distance = PageDistance(scene.analysis.colour, tuning), mask;
  ScanMask(distance, ScanThreshold(tuning), tuning, mask);
  CropOptions all;
  std::vector<Found> prints = FindAll(mask, scene.analysis.colour.size(), all.min_share, tuning);
  if (prints.empty()) return std::nullopt;
  double worst = 1;
  for (const Found& f : prints) {
    // A print fills its minimum-area rectangle.
    cv::RotatedRect r = cv::minAreaRect(f.outline);
    double fill = std::abs(cv::contourArea(f.outline)) / std::max(1.0f, r.size.area());
    Judgement j = JudgeCut(scene.evidence, f.outline, f.tight, tuning);
    if (j.whole_frame || fill < p.print_fill) return std::nullopt;
    worst = std::min(worst, fill);
  }
  Candidate c;
  c.settings.Threshold = ScanThreshold(tuning);
  c.options.box = BoxKind::kTight;
  c.options.detect = Detector::kScan;
  c.options.objects = Objects::kAll;
  c.options.straighten = true;
  c.rect = ToFull(scene.analysis, prints[0].tight);
  c.outline = ToFull(scene.analysis, prints[0].outline);
  // Several rectangles on a page say "scan" more surely than one: then the page goes before any
  // one of its prints cut alone, however well.
  c.score = std::min(1.0, worst * (prints.size() > 1 ? 1.0 : p.single_print));
  c.order = prints.size() > 1 ? 1.0 : c.score;
  c.reason = std::to_string(prints.size()) + (prints.size() == 1 ? " print" : " prints") +
             " on a scanned page: every print, straightened";
  return c;
}

std::vector<Candidate> Suggest(const cv::Mat& colour, const Scene& scene, const StepConfig& start,
                               SuggestFor purpose, const Tuning& tuning) {
  const SuggestParams& p = tuning.suggest;
  const JudgeParams& judge = tuning.judge;
  Stages st = MakeStages(scene, tuning);
  const GroundLook& look = scene.evidence.look;
  std::vector<Trial> trials;
  // For a cut alone, the detectors whose stages the evidence holds first: where they are sure,
  // nothing else is tried, not even the other detectors of the small copy, whose stages cost more.
  std::vector<Detector> first, later;
  for (const DetectorRow& row : Detectors())
    if (TriedOnSmallCopy(row, tuning) && !row.model)
      (st.Made(row.id) ? first : later).push_back(row.id);
  // The salient stage the judge made is the salient detector's: not made again.
  if (!scene.evidence.salient.empty()) st.made.emplace_back(Detector::kSalient, scene.evidence.salient);
  // Settings are all looked at: the costlier stages are made on other threads meanwhile.
  std::vector<std::pair<Detector, std::future<cv::Mat>>> ahead;
  if (purpose == SuggestFor::kSettings)
    for (Detector d : later)
      if (!st.Made(d))
        ahead.emplace_back(d, std::async(std::launch::async, [&scene, &tuning, d] {
                             cv::Mat stage;
                             RowOf(d).stage(scene.analysis.colour, tuning, stage);
                             return stage;
                           }));
  // With a model, the learned detector speaks first. For a cut alone, its largest outline is the
  // cut, with the network's certainty as its score, when the network is sure of it (a good score);
  // when it is unsure, the others are tried as without a model and a good cut of theirs goes
  // before it, but it is still the cut rather than their doubtful one (on the real photographs
  // its unsure cuts are right more often than the other detectors' doubtful ones).
  std::optional<Trial> learned;
  if (tuning.model) {
    for (const Threshold& t : RowOf(Detector::kLearned).levels(tuning))
      TrySetting(st, t, Detector::kLearned, trials);
    for (const Trial& t : trials)
      if (t.detect == Detector::kLearned && t.index == 0 && !learned) learned = t;
  }
  auto cut_of = [&](const Trial& t) {
    std::optional<Candidate> c = ConfirmCut(colour, scene, t, p);
    c->reason = Reason(t, look, st.gray, tuning);
    return std::vector<Candidate>{std::move(*c)};
  };
  if (purpose == SuggestFor::kCut && learned) {
    if (learned->score >= judge.good_score) return cut_of(*learned);
    trials.clear();
    std::vector<Candidate> theirs = Suggest(colour, scene, start, purpose, WithoutModel(tuning));
    if (theirs.empty() || theirs.front().score < judge.good_score) return cut_of(*learned);
    // Two detectors that cut different things leave the cut in doubt: where the network
    // disagrees, the good cut's score is at most its certainty, though not below the found score.
    Candidate& good = theirs.front();
    if (BoxIoU(good.rect, ToFull(scene.analysis, learned->box)) < tuning.choose.same_cut)
      good.score = std::max(judge.found_score, std::min(good.score, learned->score));
    return theirs;
  }
  for (Detector d : first)
    for (const Threshold& t : RowOf(d).levels(tuning)) TrySetting(st, t, d, trials);
  if (purpose == SuggestFor::kCut && !trials.empty()) {
    auto best = std::max_element(trials.begin(), trials.end(),
                                 [](const Trial& a, const Trial& b) { return a.order < b.order; });
    // A cut that completes the best one goes before it, as among all the trials below.
    auto whole = best;
    for (auto t = trials.begin(); t != trials.end(); ++t)
      if (Completes(t->box, t->score, best->box, best->score, judge) && t->score > whole->score)
        whole = t;
    best = whole;
    if (best->score >= p.sure_score && best->order >= judge.sure_objectness &&
        Steadiness(st, *best) >= p.same_box)
      return cut_of(*best);
  }
  for (auto& [d, stage] : ahead) st.made.emplace_back(d, stage.get());
  for (size_t i = 0; i < later.size(); ++i) {
    // For a cut alone, a costlier stage is made only while no cut found so far is a sure one.
    if (purpose == SuggestFor::kCut &&
        std::any_of(trials.begin(), trials.end(), [&](const Trial& t) {
          return t.score >= p.sure_score;
        }))
      break;
    for (const Threshold& t : RowOf(later[i]).levels(tuning)) TrySetting(st, t, later[i], trials);
  }
  float maxvalue = start.Threshold.Maxvalue > 0 ? start.Threshold.Maxvalue : kFullValue;
  for (const Threshold& t : ChainSettings(maxvalue, p))
    TrySetting(st, t, Detector::kThreshold, trials);
  std::sort(trials.begin(), trials.end(),
            [](const Trial& a, const Trial& b) { return a.order > b.order; });
  // The steadier box is preferred among the leading trials; one box, one candidate: of settings
  // that give the same box, the steadiest.
  std::vector<Trial> leading;
  int weighed = 0;
  for (Trial& t : trials) {
    auto same = std::find_if(leading.begin(), leading.end(),
                             [&](const Trial& l) { return BoxIoU(l.box, t.box) >= p.same_box; });
    if (same == leading.end() && leading.size() == 2 * kMaxCandidates) continue;
    if (same != leading.end() && t.order <= same->order) continue;  // cannot do better
    if (++weighed > p.most_weighed) break;
    t.order *= (1 - p.steadiness_weight) + p.steadiness_weight * Steadiness(st, t);
    if (same == leading.end()) {
      leading.push_back(std::move(t));
    } else if (t.order > same->order) {
      *same = std::move(t);
    }
  }
  std::stable_sort(leading.begin(), leading.end(),
                   [](const Trial& a, const Trial& b) { return a.order > b.order; });
  // A cut that holds a leading one and is the better cut goes before it: the inner one is a part of
  // the object that ranked first for its sharper rim.
  PutBeforeWhere(leading, [&](const Trial& later, const Trial& first) {
    return Completes(later.box, later.score, first.box, first.score, judge);
  });
  // A cut held by a leading one that sheds its soft rim or a spur goes before it: what the leading
  // one adds is a shadow, a patch of the ground or a stretch of its grain.
  PutBeforeWhere(leading, [&](const Trial& later, const Trial& first) {
    return ShedsSoftRim(first.box, first.judgement, later.box, later.judgement, judge) ||
           ShedsSpur(first.box, first.judgement, later.box, later.judgement, judge);
  });
  // A cut alone is never one judged below the found score (there is no object rather than that
  // one): the cut is the first of the others.
  if (purpose == SuggestFor::kCut)
    leading.erase(std::remove_if(leading.begin(), leading.end(),
                                 [&](const Trial& t) { return t.score < judge.found_score; }),
                  leading.end());
  size_t wanted = purpose == SuggestFor::kCut ? 1 : kMaxCandidates;
  std::vector<Candidate> out;
  if (purpose == SuggestFor::kSettings)
    if (std::optional<Candidate> scan = ScannedPrints(scene, tuning)) out.push_back(std::move(*scan));
  // Confirming a chain's trial at full size finds every outline of a large picture: two trials are
  // confirmed at once, one on another thread, and taken in their order.
  cv::Mat full_gray;
  if (purpose == SuggestFor::kSettings && colour.size() != scene.analysis.colour.size())
    ToGray(colour, full_gray);
  auto confirm = [&](const Trial& t) {
    std::optional<Candidate> c = purpose == SuggestFor::kCut
                                     ? ConfirmCut(colour, scene, t, p)
                                     : Confirm(colour, scene, full_gray, t, p);
    if (c) c->reason = Reason(t, look, st.gray, tuning);
    return c;
  };
  // Trials that rank far below the best are not worth offering once one candidate stands.
  auto worth = [&](size_t i) {
    return i < leading.size() &&
           (out.empty() || leading[i].order >= p.worth_offering * out[0].order);
  };
  for (size_t next = 0; out.size() < wanted && worth(next);) {
    const Trial& first = leading[next++];
    std::future<std::optional<Candidate>> beside;
    if (purpose == SuggestFor::kSettings && worth(next))
      beside = std::async(std::launch::async, confirm, std::cref(leading[next++]));
    std::optional<Candidate> confirmed[2] = {confirm(first), beside.valid() ? beside.get() : std::nullopt};
    for (std::optional<Candidate>& c : confirmed)
      if (c && out.size() < wanted) out.push_back(std::move(*c));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.order > b.order; });
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

}  // namespace outcrop
