// The stages of the image chain, one call each: the tuning steps run them one at a time to show
// every stage, the batch runs them all in a row, so that the preview predicts the batch by
// construction and a new stage is one edit here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>
#include <opencv2/core/mat.hpp>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "detect/tuning.h"
#include "geometry/contours.h"

namespace outcrop {

// The grayscale of a blue-green-red image, into gray (its buffer reused when it fits).
void ToGray(const cv::Mat& colour, cv::Mat& gray);

// gray thresholded by t, into binary. Throws cv::Exception for a type OpenCV refuses.
void ToBinary(const cv::Mat& gray, const Threshold& t, cv::Mat& binary);

// The contour of binary at rank by area, 0 the largest. Throws std::out_of_range for a rank
// beyond the contours found.
Contour ContourByRank(const cv::Mat& binary, int64_t rank);

// The part of image that box's upright bounds cover, clamped to the image (DealRect), sharing
// image's pixels (CutRegion); throws as those do.
cv::Mat CutBox(const cv::Mat& image, const RotatedBox& box);

// The whole chain on a colour image: the part that the chosen contour's box covers. stage holds
// the grayscale and then, thresholded in place, the binary image: the chain needs the grayscale no
// more once it is thresholded, and a second buffer of the picture's size is memory a batch of two
// files at once holds twice. A caller cropping many files may reuse the buffer.
cv::Mat RunChain(const cv::Mat& colour, const StepConfig& config, cv::Mat& stage);

// The outlines of binary, largest area first, at most n of them (all when n is 0): the list
// ContourByRank picks from.
std::vector<Contour> OutlinesByArea(const cv::Mat& binary, size_t n = 0);

// What the chain found, in the picture's own pixels.
struct Found {
  Found() = default;
  Found(Contour o, Rectangle t) : outline(std::move(o)), tight(t) {}

  Contour outline;
  Rectangle tight;  // the outline's own upright box (for the ground detector, as found small)
  int row = 0;      // of several objects: the row of the page it stands in
  // A print found by the scan detector: its rectangle refined on the picture itself, which the
  // straightened cut-out follows instead of the outline's minimum-area rectangle.
  bool framed = false;
  cv::RotatedRect frame;
  // The box of that kind: upright, the upright box around the outline's minimum-area rectangle.
  Rectangle Box(BoxKind kind) const;
};

// The one-channel stage the detector thresholds (its row's stage): the grayscale at the picture's
// size, or a distance at the size of its small copy (detect/analysis).
void ToStage(const cv::Mat& colour, Detector detect, cv::Mat& stage,
             const Tuning& tuning = CurrentTuning());
// stage thresholded by t, as the detector does it (the ground detector closes small gaps too).
void ToMask(const cv::Mat& stage, const Threshold& t, Detector detect, cv::Mat& mask,
            const Tuning& tuning = CurrentTuning());
// The outline of mask at rank, 0 the largest, in the pixels of a picture of size full (the mask
// may be smaller). Throws std::out_of_range as ContourByRank does.
Found FindAtRank(const cv::Mat& mask, int64_t rank, cv::Size full);

// Every object of mask, in the pixels of a picture of size full: each outermost outline covering
// at least min_share of the picture, bands lying along the frame's edge left out, in reading
// order (top to bottom, then left to right), the first most of them. total, when given, gets how
// many objects there are. Memory stays about the mask's own whatever the count.
std::vector<Found> FindAll(const cv::Mat& mask, cv::Size full, double min_share,
                           const Tuning& tuning = CurrentTuning(), size_t most = SIZE_MAX,
                           size_t* total = nullptr);

// The scan detector's prints refined at colour's own resolution (detect/print_edges): each gets
// its frame, and its own box becomes the frame's.
void RefinePrints(const cv::Mat& colour, std::vector<Found>& found,
                  const Tuning& tuning = CurrentTuning());

// The chain of options from the mask on: the outline at the rank, or with objects "all" the first
// max_objects objects (FindAll; total gets how many there are), refined where the detector's row
// says so. Throws as ContourByRank does.
std::vector<Found> FoundIn(const cv::Mat& colour, const cv::Mat& mask, const StepConfig& config,
                           const CropOptions& options, const Tuning& tuning = CurrentTuning(),
                           size_t* total = nullptr);

// The whole chain of options, the one the steps, the batch and the suggestions share: the
// detector's stage into stage, its mask into mask, then FoundIn. Throws as the chain does.
std::vector<Found> FindObjects(const cv::Mat& colour, const StepConfig& config,
                               const CropOptions& options, cv::Mat& stage, cv::Mat& mask,
                               const Tuning& tuning = CurrentTuning(), size_t* total = nullptr);

// The part of image that rect covers once clamped to it (DealRect), sharing its pixels.
cv::Mat CutRect(const cv::Mat& image, const Rectangle& rect);

}  // namespace outcrop
