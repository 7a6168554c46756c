#include "detect/judge.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/analysis.h"
#include "detect/edges.h"
#include "detect/ground.h"
#include "detect/ring.h"
#include "detect/salient.h"

namespace outcrop {
namespace {

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double Area(const Rectangle& r) {
  return std::max(0, r.Max.x - r.Min.x) * static_cast<double>(std::max(0, r.Max.y - r.Min.y));
}

// The share of inner's box that lies inside outer's; 0 for an empty inner box.
double HeldShare(const Rectangle& outer, const Rectangle& inner) {
  Rectangle both{{std::max(outer.Min.x, inner.Min.x), std::max(outer.Min.y, inner.Min.y)},
                 {std::min(outer.Max.x, inner.Max.x), std::min(outer.Max.y, inner.Max.y)}};
  double inner_area = Area(inner);
  return inner_area > 0 ? Area(both) / inner_area : 0;
}

// Points of the outline within a pixel or two of the frame's edge, as a share of all.
double FrameContact(const Contour& c, cv::Size size, const JudgeParams& p) {
  if (c.empty()) return 1;
  int edge = SampleStep(size, p.frame_per_side);
  size_t on = 0;
  for (const cv::Point& p : c)
    if (p.x < edge || p.y < edge || p.x >= size.width - edge || p.y >= size.height - edge) ++on;
  return static_cast<double>(on) / c.size();
}

// The shares of the band around box (clipped to the frame) that are unlike the ground and that
// lie on a sharp edge.
void Spill(const Evidence& e, const Rectangle& box, const Tuning& tuning, double& unlike,
           double& sharp) {
  const JudgeParams& p = tuning.judge;
  int w = box.Max.x - box.Min.x, h = box.Max.y - box.Min.y;
  int pad = std::max(p.spill_least, static_cast<int>(p.spill_pad * std::max(w, h)));
  cv::Rect frame(0, 0, e.distance.cols, e.distance.rows);
  cv::Rect inner(box.Min.x, box.Min.y, w, h);
  cv::Rect outer = cv::Rect(box.Min.x - pad, box.Min.y - pad, w + 2 * pad, h + 2 * pad) & frame;
  double n = 0, above = 0, edges = 0;
  const uchar level = cv::saturate_cast<uchar>(EdgeLevel(p.sharp_edge, tuning.edges));
  // The box's own outline is an edge too, and its gradient reaches a few pixels past the box.
  const int own = p.own_rim;
  cv::Rect rim(inner.x - own, inner.y - own, inner.width + 2 * own, inner.height + 2 * own);
  for (int y = outer.y; y < outer.y + outer.height; ++y) {
    const uchar* row = e.unshaded.ptr<uchar>(y);
    const uchar* s = e.sharp.ptr<uchar>(y);
    for (int x = outer.x; x < outer.x + outer.width; ++x) {
      if (inner.contains({x, y})) continue;
      above += row[x] > e.level;
      edges += s[x] > level && !rim.contains({x, y});
      ++n;
    }
  }
  // No band at all: the box is the frame, judged by its share.
  unlike = n > 0 ? above / n : 0;
  sharp = n > 0 ? edges / n : 0;
}

// A round structuring element of that radius.
cv::Mat Round(int radius) { return RoundKernel(2 * radius + 1); }

// The bands just inside and just outside the outline: the mean distance of each; and the share of
// a band further out, past the blur of the outline's own edge, that is a little unlike the ground.
void Rims(const Evidence& e, const Contour& outline, const Rectangle& box, const JudgeParams& p,
          double& inside, double& outside, double& faint) {
  inside = outside = faint = 0;
  int w = box.Max.x - box.Min.x, h = box.Max.y - box.Min.y;
  int k = std::max(1, static_cast<int>(p.rim_band * std::max(w, h)));
  int reach = e.blur + 2 * k;
  cv::Rect r = cv::Rect(box.Min.x - reach - 1, box.Min.y - reach - 1, w + 2 * reach + 2,
                        h + 2 * reach + 2) &
               cv::Rect(0, 0, e.distance.cols, e.distance.rows);
  if (r.area() <= 0) return;
  cv::Mat fill = cv::Mat::zeros(r.size(), CV_8UC1), grown, shrunk, past, further;
  std::vector<Contour> one{outline};
  cv::drawContours(fill, one, 0, cv::Scalar(kFullValue), cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                   cv::Point(-r.x, -r.y));
  cv::dilate(fill, grown, Round(k));
  cv::erode(fill, shrunk, Round(k));
  cv::Mat inner = fill & ~shrunk, outer = grown & ~fill;
  const cv::Mat distance = e.distance(r);
  if (cv::countNonZero(inner) > 0) inside = cv::mean(distance, inner)[0];
  if (cv::countNonZero(outer) > 0) outside = cv::mean(distance, outer)[0];
  cv::dilate(fill, past, Round(e.blur));
  cv::dilate(fill, further, Round(reach));
  cv::Mat band = further & ~past;
  int n = cv::countNonZero(band);
  if (n == 0) return;
  cv::Mat hot = e.unshaded(r) > e.faint;
  hot &= band;
  faint = static_cast<double>(cv::countNonZero(hot)) / n;
}

// Every pixel the closed outline passes through, within bounds' size.
std::vector<cv::Point> OutlinePixels(const cv::Mat& bounds, const Contour& outline) {
  std::vector<cv::Point> pixels;
  for (size_t i = 0; i < outline.size(); ++i) {
    cv::LineIterator it(bounds, outline[i], outline[(i + 1) % outline.size()], cv::LINE_8);
    for (int j = 0; j < it.count; ++j, ++it) pixels.push_back(it.pos());
  }
  return pixels;
}

// The first quartile of the edge strength at the outline's pixels.
double EdgeAlong(const cv::Mat& edges, const std::vector<cv::Point>& pixels) {
  std::vector<float> along;
  along.reserve(pixels.size());
  for (const cv::Point& p : pixels) along.push_back(edges.at<float>(p));
  if (along.empty()) return 0;
  constexpr size_t kQuarter = 4;
  auto q = along.begin() + static_cast<std::ptrdiff_t>(along.size() / kQuarter);
  std::nth_element(along.begin(), q, along.end());
  return *q;
}

// The share of the outline's pixels that near marks.
double ShareOn(const cv::Mat& near, const std::vector<cv::Point>& pixels) {
  size_t on = 0;
  for (const cv::Point& p : pixels) on += near.at<uchar>(p) != 0;
  return pixels.empty() ? 0 : static_cast<double>(on) / pixels.size();
}

// How much more of a band is unlike the ground than of the ground's own ring: grain and texture
// that are everywhere on the ground do not count against a cut.
double Excess(double share, double ring_share) {
  return ring_share >= 1 ? 0 : Clamp01((share - ring_share) / (1 - ring_share));
}

// How sharply the colour changes at each pixel, from its FineGradient, in units of the median
// change on the border ring: the ground's own noise or grain counts about 1.
cv::Mat EdgeStrength(const cv::Mat& fine, const RingParams& ring) {
  cv::Mat out = fine.clone();
  std::vector<cv::Point> points = RingPoints(out.size(), RingWidth(out.size(), ring), 1);
  float unit = 1;
  if (!points.empty()) {
    std::vector<float> on_ring;
    on_ring.reserve(points.size());
    for (const cv::Point& p : points) on_ring.push_back(out.at<float>(p));
    constexpr float kLeastUnit = 1e-3f;  // a ring with no grain at all still has a unit
    unit = std::max(static_cast<float>(Median(on_ring)), kLeastUnit);
  }
  out *= 1.0 / unit;
  return out;
}

// The share of the integral image's total inside box.
double SalientShare(const cv::Mat& sum, const Rectangle& box) {
  auto at = [&](int x, int y) { return sum.at<double>(y, x); };
  const double total = at(sum.cols - 1, sum.rows - 1);
  if (total <= 0) return 0;
  const int x0 = std::clamp(box.Min.x, 0, sum.cols - 1), x1 = std::clamp(box.Max.x, 0, sum.cols - 1);
  const int y0 = std::clamp(box.Min.y, 0, sum.rows - 1), y1 = std::clamp(box.Max.y, 0, sum.rows - 1);
  return (at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0)) / total;
}

}  // namespace

bool Completes(const Rectangle& outer, double outer_score, const Rectangle& inner,
               double inner_score, const JudgeParams& p) {
  double overlap = BoxIoU(outer, inner);
  if (HeldShare(outer, inner) < p.held || overlap >= 1) return false;
  // A detail with a sharper rim than the whole's (a badge's emblem, a patch of a coin's face)
  // gives way only to a whole that is much the better cut.
  return outer_score >= inner_score + (overlap >= p.most_of ? p.better_cut : p.much_better_cut);
}

namespace {

// Whether inner, mostly held by outer (held_shedding of its box) and overlapping it by at least
// least_overlap, is a found cut that leaves out no more than outer does, beside its outline and
// around its box.
bool FoundAndAsComplete(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
                        const Judgement& inner_j, double least_overlap, const JudgeParams& p) {
  return HeldShare(outer, inner) >= p.held_shedding &&
         BoxIoU(outer, inner) >= least_overlap && inner_j.score >= p.found_score &&
         inner_j.outside <= outer_j.outside + p.leaves_out_no_more &&
         inner_j.spill <= outer_j.spill + p.leaves_out_no_more;
}

}  // namespace

bool ShedsSoftRim(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
                  const Judgement& inner_j, const JudgeParams& p) {
  return FoundAndAsComplete(outer, outer_j, inner, inner_j, p.most_of, p) &&
         inner_j.sharp_rim >= p.sharp_all_round &&
         inner_j.sharp_rim >= outer_j.sharp_rim + p.sharper_by;
}

bool ShedsSpur(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
               const Judgement& inner_j, const JudgeParams& p) {
  return FoundAndAsComplete(outer, outer_j, inner, inner_j, p.half_of, p) &&
         inner_j.solidity >= p.nearly_convex &&
         inner_j.solidity >= outer_j.solidity + p.more_solid_by;
}

Evidence MakeEvidence(const cv::Mat& small_colour, const Tuning& tuning) {
  const JudgeParams& p = tuning.judge;
  Evidence e;
  e.distance = GroundDistance(small_colour, tuning, &e.look, &e.unshaded);
  e.level = GroundLevel(p.unlike_units, tuning.ground);
  e.faint = GroundLevel(tuning.ground.faint_units, tuning.ground);
  e.noise_unit = GroundLevel(1, tuning.ground);
  e.blur = static_cast<int>(std::ceil(2 * GroundBlur(small_colour.size(), tuning.ground)));
  cv::Mat fine = FineGradient(small_colour, tuning.edges);
  e.edges = EdgeStrength(fine, tuning.ring);
  e.sharp = EdgeStage(small_colour, fine, tuning);
  cv::Mat ring = RingMask(small_colour.size(), RingWidth(small_colour.size(), tuning.ring));
  double n = std::max(1, cv::countNonZero(ring));
  e.ring_unlike = cv::countNonZero((e.unshaded > e.level) & ring) / n;
  e.ring_faint = cv::countNonZero((e.unshaded > e.faint) & ring) / n;
  e.ring_sharp = cv::countNonZero((e.sharp > EdgeLevel(p.sharp_edge, tuning.edges)) & ring) / n;
  cv::dilate(e.sharp > EdgeLevel(p.rim_edge, tuning.edges), e.near_sharp, Round(p.near_rim));
  if (p.salient_weight > 0) {
    e.salient = SalientStage(small_colour, tuning);
    cv::integral(e.salient, e.salient_sum, CV_64F);
  }
  return e;
}

Judgement JudgeCut(const Evidence& e, const Contour& outline, const Rectangle& box,
                   const Tuning& tuning) {
  const JudgeParams& p = tuning.judge;
  Judgement j;
  cv::Size size = e.distance.size();
  j.share = Area(box) / (static_cast<double>(size.width) * size.height);
  j.whole_frame = j.share >= p.whole_share;
  j.speck = j.share < p.speck_share;
  if (j.whole_frame || j.speck || outline.size() < 3) return j;
  j.frame_contact = FrameContact(outline, size, p);
  double unlike = 0, sharp = 0;
  Spill(e, box, tuning, unlike, sharp);
  j.spill = Excess(unlike, e.ring_unlike);
  j.spill_edges = Excess(sharp, e.ring_sharp);
  double inside = 0, outside = 0;
  Rims(e, outline, box, p, inside, outside, j.outside);
  j.outside = Excess(j.outside, e.ring_faint);
  j.step = (inside - outside) / e.noise_unit;
  const std::vector<cv::Point> pixels = OutlinePixels(e.edges, outline);
  j.edge = EdgeAlong(e.edges, pixels);
  j.sharp_rim = ShareOn(e.near_sharp, pixels);
  double area = std::abs(cv::contourArea(outline));
  std::vector<cv::Point> hull;
  cv::convexHull(outline, hull);
  double hull_area = std::abs(cv::contourArea(hull));
  j.solidity = hull_area > 0 ? area / hull_area : 0;
  double size_fit = j.share < p.small_share   ? Clamp01(j.share / p.small_share)
                    : j.share > p.large_share ? Clamp01((p.whole_share - j.share) /
                                                        (p.whole_share - p.large_share))
                                              : 1;
  double contact = Clamp01(1 - p.contact_weight * j.frame_contact);
  double complete = Clamp01(1 - p.spill_weight * j.spill) *
                    Clamp01(1 - p.outside_weight * j.outside) *
                    Clamp01(1 - p.edge_spill_weight * j.spill_edges);
  double compact = Clamp01(p.compact_base + j.solidity);
  // Is this a cut at all: a step up from the ground and an edge all round, beyond the noise.
  double distinct = std::sqrt(Clamp01(j.step / p.step_full) * Clamp01(j.edge / p.edge_full));
  j.score = size_fit * contact * complete * compact * distinct;
  // Which cut is the object: of the outlines a picture gives, the one along its sharpest rim.
  j.objectness = j.score * Clamp01(j.edge / p.objectness_edge) *
                 Clamp01(j.step / p.objectness_step) *
                 Clamp01(j.solidity / p.objectness_solidity);
  if (!e.salient_sum.empty()) {
    // Of a picture's cuts, the object holds most of what stands out from the border: a fragment
    // (a face, a white sock) or a patch elsewhere holds little of it.
    j.salient = SalientShare(e.salient_sum, box);
    // What stands out inside the box against what stands out around it: a cut that holds most of
    // the picture's saliency, and much more densely than the rest of the frame, is a cut whatever
    // its ground's texture does to the other terms.
    constexpr double kNone = 1e-9;  // a share this small is none: no division by it
    const double inside = j.salient / std::max(j.share, kNone);
    const double rest = (1 - j.salient) / std::max(1 - j.share, kNone);
    j.salient_contrast = Clamp01((inside - rest) / std::max(inside, kNone));
    const double standing = Clamp01(j.salient / p.salient_full) * j.salient_contrast;
    j.score = std::max(j.score, p.salient_score * standing * size_fit * contact);
    j.objectness *= std::pow(Clamp01(j.salient / p.salient_full), p.salient_weight);
  }
  return j;
}

}  // namespace outcrop
