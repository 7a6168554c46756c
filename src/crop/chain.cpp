#include "crop/chain.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>
#include <vector>

#include "detect/analysis.h"
#include "detect/detectors.h"
#include "detect/print_edges.h"

namespace outcrop {

void ToGray(const cv::Mat& colour, cv::Mat& gray) {
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
}

void ToBinary(const cv::Mat& gray, const Threshold& t, cv::Mat& binary) {
  cv::threshold(gray, binary, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
}

namespace {

// The first entries of the ranking of contours, through rank last, in no order: every contour at
// least as large as the one at rank last, moved out of contours (all of them when last is beyond
// them). Ranked, they are the ranking's first entries in its order, so a rank up to last picks
// from them what it picks from all, without ordering the tens of thousands of specks that a noisy
// threshold leaves.
std::vector<Contour> RankedPart(std::vector<Contour> contours, size_t last) {
  if (last >= contours.size()) return contours;
  std::vector<double> areas(contours.size());
  for (size_t i = 0; i < contours.size(); ++i) areas[i] = cv::contourArea(contours[i], false);
  std::vector<double> order = areas;
  std::nth_element(order.begin(), order.begin() + static_cast<ptrdiff_t>(last), order.end(),
                   std::greater<>());
  const double least = order[last];
  std::vector<Contour> part;
  for (size_t i = 0; i < contours.size(); ++i)
    if (areas[i] >= least) part.push_back(std::move(contours[i]));
  return part;
}

// The contour of contours at rank, 0 the largest; throws as SelectByRank does.
Contour AtRank(std::vector<Contour> contours, int64_t rank) {
  // A rank out of range keeps the whole list, whose ranking refuses it naming how many there are.
  size_t last = rank < 0 ? SIZE_MAX : static_cast<size_t>(rank);
  std::vector<Contour> part = RankedPart(std::move(contours), last);
  return SelectByRank(RankContours(part), rank);
}

// What FindContours gives for the image inside framed's 1-pixel frame of zeros, found in framed's
// own pixels, which it leaves changed. FindContours works on a copy of its image with such a
// frame added; a caller that makes its image inside the frame in the first place saves that copy,
// a picture's size in memory and the time to fill it. The same finder, called as FindContours
// calls it: the same contours, their points moved back by the frame.
std::vector<Contour> ContoursOfFramed(cv::Mat& framed) {
  cv::MemStorage storage(cvCreateMemStorage());
  CvMat image = cvMat(framed);
  CvSeq* first = nullptr;
  cvFindContours(&image, storage, &first, sizeof(CvContour), cv::RETR_LIST,
                 cv::CHAIN_APPROX_SIMPLE, cvPoint(-1, -1));
  std::vector<Contour> contours;
  if (!first) return contours;
  cv::Seq<CvSeq*> all(cvTreeToNodeSeq(first, sizeof(CvSeq), storage));
  contours.reserve(all.size());
  for (CvSeq* c : all) {
    contours.emplace_back(static_cast<size_t>(c->total));
    if (c->total > 0) cvCvtSeqToArray(c, contours.back().data());
  }
  return contours;
}

// A buffer for an image of size with a 1-pixel frame of zeros around it, and the image's part.
cv::Mat FramedPart(cv::Mat& framed, cv::Size size) {
  framed.create(size.height + 2, size.width + 2, CV_8UC1);
  cv::Mat frame(framed);
  frame.row(0).setTo(0);
  frame.row(frame.rows - 1).setTo(0);
  frame.col(0).setTo(0);
  frame.col(frame.cols - 1).setTo(0);
  return framed(cv::Rect(1, 1, size.width, size.height));
}

}  // namespace

Contour ContourByRank(const cv::Mat& binary, int64_t rank) {
  return AtRank(FindContours(binary), rank);
}

std::vector<Contour> OutlinesByArea(const cv::Mat& binary, size_t n) {
  // The same outlines in the same ranking as ContourByRank's.
  std::vector<Contour> contours = RankedPart(FindContours(binary), n == 0 ? SIZE_MAX : n - 1);
  ArrSortArea ranked = RankContours(contours);
  size_t keep = n == 0 ? ranked.Len() : std::min(n, ranked.Len());
  std::vector<Contour> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(*ranked.entries[i].PointsVector);
  return out;
}

Rectangle Found::Box(BoxKind kind) const {
  return kind == BoxKind::kTight ? tight : MinAreaBox(outline).BoundingRect;
}

void ToStage(const cv::Mat& colour, Detector detect, cv::Mat& stage, const Tuning& tuning) {
  RowOf(detect).stage(colour, tuning, stage);
}

void ToMask(const cv::Mat& stage, const Threshold& t, Detector detect, cv::Mat& mask,
            const Tuning& tuning) {
  RowOf(detect).mask(stage, t, tuning, mask);
}

namespace {

// A band along the frame's edge (a scanner lid's shadow, the edge of a sweep): thin, and lying
// against the frame.
bool FrameStrip(const Rectangle& box, cv::Size size, const ObjectsParams& p) {
  int w = box.Max.x - box.Min.x, h = box.Max.y - box.Min.y;
  bool touches = box.Min.x <= 0 || box.Min.y <= 0 || box.Max.x >= size.width ||
                 box.Max.y >= size.height;
  return touches && std::min(w, h) * p.strip_aspect < std::max(w, h);
}

// Top to bottom, then left to right: objects whose rows overlap by half the smaller height are on
// one row, and a row goes from left to right. T has the box tight and the row.
template <typename T>
void SortReadingOrder(std::vector<T>& found) {
  std::sort(found.begin(), found.end(),
            [](const T& a, const T& b) { return a.tight.Min.y < b.tight.Min.y; });
  size_t row_start = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const Rectangle& first = found[row_start].tight;
    const Rectangle& r = found[i].tight;
    int overlap = std::min(first.Max.y, r.Max.y) - std::max(first.Min.y, r.Min.y);
    int smaller = std::min(first.Max.y - first.Min.y, r.Max.y - r.Min.y);
    if (i > row_start && 2 * overlap < smaller) row_start = i;
    found[i].row = static_cast<int>(row_start);
  }
  std::stable_sort(found.begin(), found.end(), [](const T& a, const T& b) {
    return a.row != b.row ? a.row < b.row : a.tight.Min.x < b.tight.Min.x;
  });
}

// An object as the reading order needs it: its box, and its place in the finder's scan.
struct Spot {
  Rectangle tight;
  int row = 0;
  uint32_t scanned = 0;
};

}  // namespace

std::vector<Found> FindAll(const cv::Mat& mask, cv::Size full, double min_share,
                           const Tuning& tuning, size_t most, size_t* total) {
  double least = min_share * mask.cols * mask.rows;
  bool scaled = mask.size() != full;
  // While the objects fit under the cap, their outlines are kept as they come; past it, only their
  // boxes are, and a second scan takes the outlines of those the reading order puts first. A
  // picture of a million specks so holds a box each, never a million outlines.
  std::vector<Found> found;
  std::vector<Spot> spots;
  bool over = false;
  uint32_t scanned = 0;
  ForEachOuterContour(mask, [&](Contour& c) {
    uint32_t at = scanned++;
    if (std::abs(cv::contourArea(c)) < least || c.size() < 3) return;
    Rectangle box = TightBox(c);
    if (FrameStrip(box, mask.size(), tuning.objects)) return;
    if (scaled) box = ScaleBox(box, mask.size(), full);
    spots.push_back({box, 0, at});
    if (over) return;
    found.push_back({scaled ? ScaleOutline(c, mask.size(), full) : std::move(c), box});
    if (found.size() > most) {
      over = true;
      std::vector<Found>().swap(found);
    }
  });
  if (total) *total = spots.size();
  // findContours lists the outlines in the reverse of the scan; the reading order breaks its ties
  // in that order, as it always has.
  if (!over) {
    std::reverse(found.begin(), found.end());
    SortReadingOrder(found);
    return found;
  }
  std::reverse(spots.begin(), spots.end());
  SortReadingOrder(spots);
  spots.resize(most);
  // Each wanted outline's place in the scan, with its place in the reading order.
  std::vector<std::pair<uint32_t, size_t>> wanted;
  wanted.reserve(most);
  for (size_t i = 0; i < spots.size(); ++i) wanted.push_back({spots[i].scanned, i});
  std::sort(wanted.begin(), wanted.end());
  found.resize(most);
  size_t next = 0;
  scanned = 0;
  ForEachOuterContour(mask, [&](Contour& c) {
    uint32_t at = scanned++;
    if (next == wanted.size() || wanted[next].first != at) return;
    Found& f = found[wanted[next].second];
    f.outline = scaled ? ScaleOutline(c, mask.size(), full) : std::move(c);
    f.tight = spots[wanted[next].second].tight;
    f.row = spots[wanted[next].second].row;
    ++next;
  });
  return found;
}

Found FindAtRank(const cv::Mat& mask, int64_t rank, cv::Size full) {
  Contour c = ContourByRank(mask, rank);
  if (mask.size() == full) return {c, TightBox(c)};
  return {ScaleOutline(c, mask.size(), full), ScaleBox(TightBox(c), mask.size(), full)};
}

void RefinePrints(const cv::Mat& colour, std::vector<Found>& found, const Tuning& tuning) {
  for (Found& f : found) {
    f.frame = RefinePrint(colour, cv::minAreaRect(f.outline), tuning);
    f.framed = true;
    cv::Rect r = f.frame.boundingRect();
    f.tight = DealRect({{r.x, r.y}, {r.x + r.width, r.y + r.height}}, SizeList(colour));
  }
}

std::vector<Found> FoundIn(const cv::Mat& colour, const cv::Mat& mask, const StepConfig& config,
                           const CropOptions& options, const Tuning& tuning, size_t* total) {
  const DetectorRow& row = RowOf(options.detect);
  // The outline at a rank of a stage at the picture's own size is taken as it is: the tuner's mask
  // may be left from another picture than the one now loaded, and is not scaled to it.
  std::vector<Found> found =
      options.objects == Objects::kAll
          ? FindAll(mask, colour.size(), options.min_share, tuning,
                    static_cast<size_t>(std::max(1, options.max_objects)), total)
          : std::vector<Found>{
                FindAtRank(mask, config.ContourIndex, row.small ? colour.size() : mask.size())};
  if (row.refines) RefinePrints(colour, found, tuning);
  return found;
}

std::vector<Found> FindObjects(const cv::Mat& colour, const StepConfig& config,
                               const CropOptions& options, cv::Mat& stage, cv::Mat& mask,
                               const Tuning& tuning, size_t* total) {
  ToStage(colour, options.detect, stage, tuning);
  ToMask(stage, config.Threshold, options.detect, mask, tuning);
  return FoundIn(colour, mask, config, options, tuning, total);
}

cv::Mat CutRect(const cv::Mat& image, const Rectangle& rect) {
  return CutRegion(image, DealRect(rect, SizeList(image)));
}

cv::Mat CutBox(const cv::Mat& image, const RotatedBox& box) {
  return CutRegion(image, DealRect(box.BoundingRect, SizeList(image)));
}

cv::Mat RunChain(const cv::Mat& colour, const StepConfig& config, cv::Mat& stage) {
  cv::Mat image = FramedPart(stage, colour.size());
  ToGray(colour, image);
  ToBinary(image, config.Threshold, image);  // the threshold works in place, with the same pixels
  return CutBox(colour, MinAreaBox(AtRank(ContoursOfFramed(stage), config.ContourIndex)));
}

}  // namespace outcrop
