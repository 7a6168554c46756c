#include "crop/pieces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace outcrop {

namespace {

constexpr float kCentre = 0.5f;    // a pixel's centre from its corner
constexpr float kUpright = 1e-9f;  // keeps an upright side's slant finite
constexpr double kDegrees = 180;   // half a turn
constexpr size_t kLeastOutline = 3;  // points of the smallest outline with an area

}  // namespace

std::array<cv::Point2f, 4> Corners(const Piece& p) {
  cv::Point2f w = p.across * static_cast<float>(p.size.width - 1);
  cv::Point2f h = p.down * static_cast<float>(p.size.height - 1);
  return {p.origin, p.origin + w, p.origin + w + h, p.origin + h};
}

namespace {

Rectangle Widen(const Rectangle& r, int margin, cv::Size picture) {
  return DealRect({{r.Min.x - margin, r.Min.y - margin}, {r.Max.x + margin, r.Max.y + margin}},
                  {picture.height, picture.width});
}

// The upright box of the four corners, clamped.
Rectangle Bounds(const std::array<cv::Point2f, 4>& corners, cv::Size picture) {
  float x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const auto& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return DealRect({{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))},
                   {static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1}},
                  {picture.height, picture.width});
}

// The minimum-area rectangle as a turned frame: the side nearer the horizontal runs across, so an
// object turned by a few degrees comes out as it lay, never a quarter turn away.
Piece Turned(const cv::RotatedRect& r, int margin, cv::Size picture, bool on_centres) {
  cv::Point2f p[4];
  r.points(p);
  cv::Point2f e1 = p[1] - p[0], e2 = p[2] - p[1];
  auto slant = [](cv::Point2f e) { return std::abs(e.y) / (std::abs(e.x) + kUpright); };
  // Of two sides at exactly 45°, the longer runs across.
  bool first_across = slant(e1) < slant(e2) ||
                      (slant(e1) == slant(e2) && cv::norm(e1) >= cv::norm(e2));
  cv::Point2f a = first_across ? e1 : e2, d = first_across ? e2 : e1;
  if (a.x < 0) a = -a;
  if (d.y < 0) d = -d;
  float la = static_cast<float>(cv::norm(a)), ld = static_cast<float>(cv::norm(d));
  Piece piece;
  piece.turned = true;
  piece.across = la > 0 ? a / la : cv::Point2f(1, 0);
  piece.down = ld > 0 ? d / ld : cv::Point2f(0, 1);
  // The corner from which across and down reach the other three.
  cv::Point2f start = p[0];
  for (const auto& q : p)
    if (q.dot(piece.across) + q.dot(piece.down) < start.dot(piece.across) + start.dot(piece.down))
      start = q;
  // An outline runs through pixel centres, so its object is one pixel more than its extent; a
  // refined frame runs along the object's edges.
  int extra = on_centres ? 1 : 0;
  piece.size = {static_cast<int>(std::lround(la)) + extra + 2 * margin,
                static_cast<int>(std::lround(ld)) + extra + 2 * margin};
  if (!on_centres) start += kCentre * (piece.across + piece.down);  // the first pixel's centre
  piece.origin = start - static_cast<float>(margin) * (piece.across + piece.down);
  piece.angle = std::atan2(piece.across.y, piece.across.x) * kDegrees / CV_PI;
  piece.rect = Bounds(Corners(piece), picture);
  return piece;
}

// Inside the picture, pixel centres.
bool Inside(const Piece& p, cv::Size picture) {
  for (cv::Point2f q : Corners(p))
    if (q.x < -kCentre || q.y < -kCentre || q.x > picture.width - kCentre ||
        q.y > picture.height - kCentre)
      return false;
  return true;
}

}  // namespace

Piece PieceOf(const Found& found, const CropOptions& options, cv::Size picture) {
  if (options.straighten && (found.framed || found.outline.size() >= kLeastOutline)) {
    // The margin is clamped to the picture: as wide as it can be up to what was asked, unless the
    // object itself reaches beyond the frame.
    cv::RotatedRect r = found.framed ? found.frame : cv::minAreaRect(found.outline);
    bool centres = !found.framed;
    Piece piece = Turned(r, options.margin, picture, centres);
    if (options.margin == 0 || Inside(piece, picture)) return piece;
    int lo = 0, hi = options.margin;  // lo fits (or nothing does), hi does not
    while (hi - lo > 1) {
      int mid = lo + (hi - lo) / 2;
      (Inside(Turned(r, mid, picture, centres), picture) ? lo : hi) = mid;
    }
    return Turned(r, lo, picture, centres);
  }
  Piece piece;
  piece.rect = Widen(DealRect(found.Box(options.box), {picture.height, picture.width}),
                     options.margin, picture);
  return piece;
}

cv::Mat CutPiece(const cv::Mat& colour, const Piece& piece) {
  if (!piece.turned) return CutRect(colour, piece.rect);
  // The affine map from the cut-out's pixels to the picture's, which warpAffine inverts.
  cv::Matx23d to_picture(piece.across.x, piece.down.x, piece.origin.x,  //
                         piece.across.y, piece.down.y, piece.origin.y);
  cv::Mat out;
  cv::warpAffine(colour, out, to_picture, piece.size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  return out;
}

}  // namespace outcrop
