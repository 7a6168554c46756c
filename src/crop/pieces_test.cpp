// Straightened cut-outs: a turned rectangle comes out at its own size with the side nearer the
// horizontal running across, so a print that lay turned by a few degrees, or by nearly a quarter,
// is never turned by a quarter; and the margin stays within the picture.
#include "crop/pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"

namespace outcrop {
namespace {

// The outline of a w × h rectangle turned by degrees (counter-clockwise as seen) about centre.
Found Turned(cv::Point2f centre, float w, float h, float degrees) {
  cv::Point2f p[4];
  cv::RotatedRect(centre, {w, h}, -degrees).points(p);
  Contour c;
  for (const auto& q : p) c.emplace_back(cvRound(q.x), cvRound(q.y));
  return Found(c, TightBox(c));
}

TEST(PieceOf, ATurnedRectangleComesOutUprightAtItsOwnSizeNeverAQuarterTurned) {
  struct Case {
    float degrees;
    cv::Size size;  // as it lay: the side nearer the horizontal across
    double angle;   // what the piece says it was turned by (image y axis down)
  } cases[] = {
      {0, {201, 101}, 0},   {5, {201, 101}, -5},  {-8, {201, 101}, 8},   {30, {201, 101}, -30},
      {44, {201, 101}, -44}, {-44, {201, 101}, 44}, {85, {101, 201}, 5}, {-89, {101, 201}, -1},
  };
  CropOptions straight;
  straight.straighten = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    Piece p = PieceOf(Turned({400, 300}, 200, 100, c.degrees), straight, {800, 600});
    ASSERT_TRUE(p.turned);
    EXPECT_NEAR(p.size.width, c.size.width, 2);
    EXPECT_NEAR(p.size.height, c.size.height, 2);
    EXPECT_NEAR(p.angle, c.angle, 0.6);
  }
}

TEST(PieceOf, TheMarginWidensTheCutOutWithinThePicture) {
  CropOptions o;
  o.margin = 10;
  Found f = Turned({100, 100}, 40, 20, 0);
  Piece upright = PieceOf(f, o, {200, 200});
  EXPECT_EQ(upright.rect.Max.x - upright.rect.Min.x, 41 + 20);
  o.margin = 500;  // beyond the picture on every side: the picture, no more
  upright = PieceOf(f, o, {200, 200});
  EXPECT_EQ(upright.rect, (Rectangle{{0, 0}, {200, 200}}));
  o.straighten = true;
  Piece turned = PieceOf(Turned({100, 100}, 40, 20, 3), o, {200, 200});
  EXPECT_LE(turned.size.width, 200);  // shrunk until its corners lie in the picture
  cv::Mat picture(200, 200, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_EQ(CutPiece(picture, turned).size(), turned.size);
}

}  // namespace
}  // namespace outcrop
