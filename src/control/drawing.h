// What the tuning steps draw on their previews: outlines, numbered labels, the frames of the
// cut-outs, and several cut-outs side by side. Drawing only; the steps decide what to draw.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "crop/chain.h"
#include "crop/pieces.h"
#include "geometry/contours.h"

namespace outcrop {

// Full-size pixel positions on a canvas scaled from full to canvas's size, pixel centres kept.
std::vector<cv::Point> ScalePoints(const std::vector<cv::Point>& points, cv::Size full,
                                   const cv::Mat& canvas);

// One outline in green, drawn at the canvas's scale of a picture of size full.
void DrawOutline(cv::Mat& canvas, cv::Size full, const Contour& outline);

// One upright box in red, drawn at the canvas's scale of a picture of size full.
void DrawBox(cv::Mat& canvas, cv::Size full, const Rectangle& box);

// Every object's outline, numbered in their order.
void DrawObjects(cv::Mat& canvas, cv::Size full, const std::vector<Found>& objects);

// Every cut-out's frame, turned ones as they lie, numbered when asked.
void DrawPieces(cv::Mat& canvas, cv::Size full, const std::vector<Piece>& pieces, bool numbered);

// How large a row of cut-outs may be drawn: its longer side and its pixels at most.
struct RowLimit {
  int side;
  int64_t pixels;
};

struct Row {
  cv::Mat pixels;  // empty when no cut-out has pixels
  cv::Size full;   // the row's size unscaled (each side at most INT_MAX)
};

// The cut-outs in a row, each scaled to the tallest one's height, on a dark ground; when that row
// is beyond limit, the whole row is scaled down by one factor until it is within it. Each cut-out
// is scaled straight to its place in the answer, so a row costs what its answer's size costs,
// however unlike the cut-outs' shapes are (a long thin bar beside a tall one would otherwise be
// widened a hundredfold before the row is scaled down).
Row SideBySide(const std::vector<cv::Mat>& cuts, const RowLimit& limit);

}  // namespace outcrop
