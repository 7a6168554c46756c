// The cut-outs of a picture made from what the chain found: an object's box (upright or its
// own) widened by a margin, or its minimum-area rectangle turned upright and cut to exactly that
// rectangle. The same pieces serve the tuner's preview and the batch's files.
#pragma once

#include <array>
#include <opencv2/core.hpp>

#include "config/crop_options.h"
#include "crop/chain.h"
#include "geometry/contours.h"

namespace outcrop {

struct Piece {
  Rectangle rect;        // the upright part of the picture it covers, clamped to the picture
  bool turned = false;   // straightened: the fields below say how
  cv::Point2f origin;    // the picture point that becomes the cut-out's first pixel's centre
  cv::Point2f across;    // one pixel along the cut-out's rows, in the picture
  cv::Point2f down;      // one pixel down its columns
  cv::Size size;         // the straightened cut-out's size
  double angle = 0;      // degrees the object was turned by, in (-45, 45]
};

// The four corners of a turned piece, pixel centres in the picture: the cut-out's first pixel,
// the end of its first row, its last pixel, the start of its last row.
std::array<cv::Point2f, 4> Corners(const Piece& piece);

// The piece for found under the options, in a picture of size picture.
Piece PieceOf(const Found& found, const CropOptions& options, cv::Size picture);

// The cut-out: a view on colour's pixels for an upright piece, a new image for a turned one
// (cubic interpolation; beyond the picture's edge its border pixels are repeated).
cv::Mat CutPiece(const cv::Mat& colour, const Piece& piece);

}  // namespace outcrop
