#include "detect/judge.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/analysis.h"
#include "detect/edges.h"
#include "detect/ground.h"

namespace outcrop {
namespace {

constexpr double kHeld = 0.95;      // share of a box inside another for it to be held
constexpr double kMostOf = 0.6;     // a part held is at least this much of the whole (IoU)
constexpr double kBetterCut = 0.05; // score by which the whole must be the better cut
constexpr double kMuchBetterCut = 0.1;  // the same for a whole of which the part is a detail
constexpr double kUnlikeGround = 4.5;  // noise units from which a pixel counts as not ground
// Times the ring's sharpest grain from which a change is an edge that a cut must not leave
// outside: the rim of a part cut off (a figure's dark ears, the rest of a coin's relief), which
// may be no more unlike the ground than a shadow is.
constexpr double kSharpEdge = 4;
// An edge is a thin line where a part cut off is a region: a share of the band on edges counts
// about as much as four times that share unlike the ground.
constexpr double kEdgeSpillWeight = 10;
// How far past an edge its fine gradient (a Gaussian of 1 pixel, then Sobel) stays strong, in
// pixels of the small copy.
constexpr int kOwnRim = 4;
// An outline runs along a sharp edge where it passes within kNearRim pixels of a change kRimEdge
// times the ring's sharpest grain.
constexpr double kRimEdge = 2;
constexpr int kNearRim = 2;
// A cut sheds a soft rim when its outline runs along a sharp edge nearly all round (kSharpAllRound)
// and on a much larger share of it (kSharperBy) than the outline of the cut that holds it, and
// leaves out at most kLeavesOutNoMore more than that cut does.
constexpr double kSharpAllRound = 0.9;
constexpr double kSharperBy = 0.3;
constexpr double kLeavesOutNoMore = 0.03;
constexpr double kHeldShedding = 0.9;  // share of the shedding cut's box inside the other's
// A cut sheds a spur when its outline is nearly convex (kNearlyConvex) and more solid by
// kMoreSolidBy than the outline of a cut that holds it, which it overlaps by kHalfOf at least.
constexpr double kNearlyConvex = 0.95;
constexpr double kMoreSolidBy = 0.05;
constexpr double kHalfOf = 0.5;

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
double FrameContact(const Contour& c, cv::Size size) {
  if (c.empty()) return 1;
  int edge = std::max(1, std::min(size.width, size.height) / 300);
  size_t on = 0;
  for (const cv::Point& p : c)
    if (p.x < edge || p.y < edge || p.x >= size.width - edge || p.y >= size.height - edge) ++on;
  return static_cast<double>(on) / c.size();
}

// The shares of the band around box (clipped to the frame) that are unlike the ground and that
// lie on a sharp edge.
void Spill(const Evidence& e, const Rectangle& box, double& unlike, double& sharp) {
  int w = box.Max.x - box.Min.x, h = box.Max.y - box.Min.y;
  int pad = std::max(3, static_cast<int>(0.04 * std::max(w, h)));
  cv::Rect frame(0, 0, e.distance.cols, e.distance.rows);
  cv::Rect inner(box.Min.x, box.Min.y, w, h);
  cv::Rect outer = cv::Rect(box.Min.x - pad, box.Min.y - pad, w + 2 * pad, h + 2 * pad) & frame;
  double n = 0, above = 0, edges = 0;
  const uchar level = cv::saturate_cast<uchar>(EdgeLevel(kSharpEdge));
  // The box's own outline is an edge too, and its gradient reaches a few pixels past the box.
  cv::Rect rim(inner.x - kOwnRim, inner.y - kOwnRim, inner.width + 2 * kOwnRim,
               inner.height + 2 * kOwnRim);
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
cv::Mat Round(int radius) {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
}

// The bands just inside and just outside the outline: the mean distance of each; and the share of
// a band further out, past the blur of the outline's own edge, that is a little unlike the ground.
void Rims(const Evidence& e, const Contour& outline, const Rectangle& box, double& inside,
          double& outside, double& faint) {
  inside = outside = faint = 0;
  int w = box.Max.x - box.Min.x, h = box.Max.y - box.Min.y;
  int k = std::max(1, static_cast<int>(0.01 * std::max(w, h)));
  int reach = e.blur + 2 * k;
  cv::Rect r = cv::Rect(box.Min.x - reach - 1, box.Min.y - reach - 1, w + 2 * reach + 2,
                        h + 2 * reach + 2) &
               cv::Rect(0, 0, e.distance.cols, e.distance.rows);
  if (r.area() <= 0) return;
  cv::Mat fill = cv::Mat::zeros(r.size(), CV_8UC1), grown, shrunk, past, further;
  std::vector<Contour> one{outline};
  cv::drawContours(fill, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 0,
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
    cv::LineIterator it(bounds, outline[i], outline[(i + 1) % outline.size()], 8);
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
  auto q = along.begin() + static_cast<std::ptrdiff_t>(along.size() / 4);
  std::nth_element(along.begin(), q, along.end());
  return *q;
}

// The share of the outline's pixels that near marks.
double ShareOn(const cv::Mat& near, const std::vector<cv::Point>& pixels) {
  size_t on = 0;
  for (const cv::Point& p : pixels) on += near.at<uchar>(p) != 0;
  return pixels.empty() ? 0 : static_cast<double>(on) / pixels.size();
}

// The border ring the ground is learnt from, as a mask.
cv::Mat RingMask(cv::Size size) {
  int ring = RingWidth(size);
  cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
  if (size.width > 2 * ring && size.height > 2 * ring)
    mask(cv::Rect(ring, ring, size.width - 2 * ring, size.height - 2 * ring)).setTo(0);
  return mask;
}

// How much more of a band is unlike the ground than of the ground's own ring: grain and texture
// that are everywhere on the ground do not count against a cut.
double Excess(double share, double ring_share) {
  return ring_share >= 1 ? 0 : Clamp01((share - ring_share) / (1 - ring_share));
}

// How sharply the colour changes at each pixel, from its FineGradient, in units of the median
// change on the border ring: the ground's own noise or grain counts about 1.
cv::Mat EdgeStrength(const cv::Mat& fine) {
  cv::Mat out = fine.clone();
  cv::Mat ring = RingMask(out.size());
  std::vector<float> on_ring;
  for (int y = 0; y < out.rows; ++y) {
    const float* o = out.ptr<float>(y);
    const uchar* r = ring.ptr<uchar>(y);
    for (int x = 0; x < out.cols; ++x)
      if (r[x]) on_ring.push_back(o[x]);
  }
  float unit = 1;
  if (!on_ring.empty()) {
    auto mid = on_ring.begin() + static_cast<std::ptrdiff_t>(on_ring.size() / 2);
    std::nth_element(on_ring.begin(), mid, on_ring.end());
    unit = std::max(*mid, 1e-3f);
  }
  out *= 1.0 / unit;
  return out;
}

}  // namespace

bool Completes(const Rectangle& outer, double outer_score, const Rectangle& inner,
               double inner_score) {
  double overlap = BoxIoU(outer, inner);
  if (HeldShare(outer, inner) < kHeld || overlap >= 1) return false;
  // A detail with a sharper rim than the whole's (a badge's emblem, a patch of a coin's face)
  // gives way only to a whole that is much the better cut.
  return outer_score >= inner_score + (overlap >= kMostOf ? kBetterCut : kMuchBetterCut);
}

namespace {

// Whether inner, mostly held by outer (kHeldShedding of its box) and overlapping it by at least
// least_overlap, is a found cut that leaves out no more than outer does, beside its outline and
// around its box.
bool FoundAndAsComplete(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
                        const Judgement& inner_j, double least_overlap) {
  return HeldShare(outer, inner) >= kHeldShedding &&
         BoxIoU(outer, inner) >= least_overlap && inner_j.score >= kFoundScore &&
         inner_j.outside <= outer_j.outside + kLeavesOutNoMore &&
         inner_j.spill <= outer_j.spill + kLeavesOutNoMore;
}

}  // namespace

bool ShedsSoftRim(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
                  const Judgement& inner_j) {
  return FoundAndAsComplete(outer, outer_j, inner, inner_j, kMostOf) &&
         inner_j.sharp_rim >= kSharpAllRound &&
         inner_j.sharp_rim >= outer_j.sharp_rim + kSharperBy;
}

bool ShedsSpur(const Rectangle& outer, const Judgement& outer_j, const Rectangle& inner,
               const Judgement& inner_j) {
  return FoundAndAsComplete(outer, outer_j, inner, inner_j, kHalfOf) &&
         inner_j.solidity >= kNearlyConvex && inner_j.solidity >= outer_j.solidity + kMoreSolidBy;
}

Evidence MakeEvidence(const cv::Mat& small_colour) {
  Evidence e;
  e.distance = GroundDistance(small_colour, &e.look, &e.unshaded);
  e.level = GroundLevel(kUnlikeGround);
  e.faint = GroundLevel(kFaintUnits);
  e.blur = static_cast<int>(std::ceil(2 * GroundBlur(small_colour.size())));
  cv::Mat fine = FineGradient(small_colour);
  e.edges = EdgeStrength(fine);
  e.sharp = EdgeStage(small_colour, fine);
  cv::Mat ring = RingMask(small_colour.size());
  double n = std::max(1, cv::countNonZero(ring));
  e.ring_unlike = cv::countNonZero((e.unshaded > e.level) & ring) / n;
  e.ring_faint = cv::countNonZero((e.unshaded > e.faint) & ring) / n;
  e.ring_sharp = cv::countNonZero((e.sharp > EdgeLevel(kSharpEdge)) & ring) / n;
  cv::dilate(e.sharp > EdgeLevel(kRimEdge), e.near_sharp, Round(kNearRim));
  return e;
}

Judgement JudgeCut(const Evidence& e, const Contour& outline, const Rectangle& box) {
  Judgement j;
  cv::Size size = e.distance.size();
  j.share = Area(box) / (static_cast<double>(size.width) * size.height);
  j.whole_frame = j.share >= kWholeShare;
  j.speck = j.share < kSpeckShare;
  if (j.whole_frame || j.speck || outline.size() < 3) return j;
  j.frame_contact = FrameContact(outline, size);
  double unlike = 0, sharp = 0;
  Spill(e, box, unlike, sharp);
  j.spill = Excess(unlike, e.ring_unlike);
  j.spill_edges = Excess(sharp, e.ring_sharp);
  double inside = 0, outside = 0;
  Rims(e, outline, box, inside, outside, j.outside);
  j.outside = Excess(j.outside, e.ring_faint);
  j.step = (inside - outside) / GroundLevel(1);
  const std::vector<cv::Point> pixels = OutlinePixels(e.edges, outline);
  j.edge = EdgeAlong(e.edges, pixels);
  j.sharp_rim = ShareOn(e.near_sharp, pixels);
  double area = std::abs(cv::contourArea(outline));
  std::vector<cv::Point> hull;
  cv::convexHull(outline, hull);
  double hull_area = std::abs(cv::contourArea(hull));
  j.solidity = hull_area > 0 ? area / hull_area : 0;
  double size_fit = j.share < 0.01 ? Clamp01(j.share / 0.01) : j.share > 0.7 ? Clamp01((0.98 - j.share) / 0.28) : 1;
  double contact = Clamp01(1 - 6 * j.frame_contact);
  double complete = Clamp01(1 - 2.5 * j.spill) * Clamp01(1 - 3 * j.outside) *
                    Clamp01(1 - kEdgeSpillWeight * j.spill_edges);
  double compact = Clamp01(0.4 + j.solidity);
  // Is this a cut at all: a step up from the ground and an edge all round, beyond the noise.
  double distinct = std::sqrt(Clamp01(j.step / 2) * Clamp01(j.edge / 4));
  j.score = size_fit * contact * complete * compact * distinct;
  // Which cut is the object: of the outlines a picture gives, the one along its sharpest rim.
  j.rank = j.score * Clamp01(j.edge / 16) * Clamp01(j.step / 6) * Clamp01(j.solidity / 0.5);
  return j;
}

}  // namespace outcrop
