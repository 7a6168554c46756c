/*
 * Paints 400 x 300 test pictures and records two boxes with each: the object's, and a decoy's that
 * a wrong cut could give instead. Each scene paints flat colours through masks, later paint
 * covering earlier, and hands the masks to Exposed(), which adds grain and blur to the picture.
 * The boxes come from the masks, so noise does not move them.
 */
#include "support/scenes.h"

#include <opencv2/imgproc.hpp>
#include <utility>

#include "support/grain.h"

namespace outcrop::testing {
namespace {

Rectangle BoxOf(const cv::Mat& mask) {
  cv::Rect r = cv::boundingRect(mask);
  return {r.tl(), r.br()};
}

// A 400 x 300 picture of that ground, and an empty mask of its size.
MadeScene On(cv::Scalar ground) {
  MadeScene s;
  s.colour.create(300, 400, CV_8UC3);
  s.colour.setTo(ground);
  return s;
}
cv::Mat Blank(const MadeScene& s) { return cv::Mat::zeros(s.colour.size(), CV_8UC1); }

// Darkens colour by shade (0..255 of its light taken away).
void Shade(cv::Mat& colour, const cv::Mat& shade) {
  // A shade of 140 leaves 1 - 140/255, about 0.45 of the light, so a channel of 228 drops to about
  // 103.
  for (int y = 0; y < colour.rows; ++y)
    for (int x = 0; x < colour.cols; ++x)
      colour.at<cv::Vec3b>(y, x) *= 1.0 - shade.at<uchar>(y, x) / 255.0;
}

// The scene photographed, with the boxes of its object and its decoy.
MadeScene Exposed(MadeScene s, const cv::Mat& object, const cv::Mat& decoy, double grain,
                  uint64_t seed) {
  Expose(s.colour, grain, seed);
  s.object = BoxOf(object);
  s.decoy = BoxOf(decoy);
  return s;
}

}  // namespace

// The blur comes after the grain, so it softens the edges and spreads the noise over neighbouring
// pixels.
void Expose(cv::Mat& colour, double sigma, uint64_t seed) {
  AddGrain(colour, sigma, seed);
  cv::GaussianBlur(colour, colour, cv::Size(), 0.8);
}

// Intersection over union: two 10 x 10 boxes shifted by 5 along one axis share 50 of 150 pixels,
// which gives 0.33. Two empty boxes give 0 instead of a division by zero.
double Overlap(const Rectangle& a, const Rectangle& b) {
  cv::Rect ra(a.Min, a.Max), rb(b.Min, b.Max);
  double both = (ra & rb).area();
  double either = ra.area() + rb.area() - both;
  return either > 0 ? both / either : 0;
}

MadeScene FigureWithTail(uint64_t seed) {
  MadeScene s = On(cv::Scalar(62, 60, 60));
  cv::Mat body = Blank(s);
  cv::ellipse(body, {210, 150}, {75, 45}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  cv::Mat whole = body.clone();
  cv::line(whole, {140, 140}, {110, 95}, cv::Scalar(255), 7);
  // The whole mask contains the body, so the body's colour has to be painted second or the dark
  // tail colour would cover it.
  s.colour.setTo(cv::Scalar(20, 20, 20), whole);
  s.colour.setTo(cv::Scalar(150, 140, 210), body);
  return Exposed(std::move(s), whole, body, 4, seed);
}

MadeScene DiscWithSoftShadow(uint64_t seed) {
  MadeScene s = On(cv::Scalar(228, 232, 235));
  // clone() gives the shadow pixels of its own; a plain Mat copy would share the disc's.
  cv::Mat disc = Blank(s), shadow = disc.clone();
  cv::circle(disc, {210, 160}, 55, cv::Scalar(255), cv::FILLED);
  cv::circle(shadow, {192, 142}, 55, cv::Scalar(140), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(), 5);
  Shade(s.colour, shadow);
  s.colour.setTo(cv::Scalar(110, 150, 190), disc);
  return Exposed(std::move(s), disc, disc | (shadow > 35), 3, seed);
}

MadeScene CardShadedAbove(uint64_t seed) {
  MadeScene s = On(cv::Scalar(114, 117, 120));
  cv::Mat shadow = Blank(s);
  cv::ellipse(shadow, {252, 160}, {77, 48}, -31.6, 0, 360, cv::Scalar(132), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(), 4.8);
  Shade(s.colour, shadow);
  cv::Mat card = Blank(s);
  card(cv::Rect(169, 135, 154, 96)).setTo(255);
  s.colour.setTo(cv::Scalar(132, 120, 190), card);
  // The decoy adds the shadow only where it takes more than 35 of 255, about 14 % of the light,
  // which leaves out its faint blurred rim.
  return Exposed(std::move(s), card, card | (shadow > 35), 3, seed);
}

MadeScene SquareWithStalk(uint64_t seed) {
  MadeScene s = On(cv::Scalar(88, 92, 84));
  cv::Mat square = Blank(s), stalk = square.clone();
  // The stalk starts inside the square and ends at y 104, above the square's top at 138, so the
  // decoy box reaches about 34 rows higher.
  cv::line(stalk, {273, 189}, {296, 104}, cv::Scalar(255), 3);
  square(cv::Rect(214, 138, 118, 102)).setTo(255);
  s.colour.setTo(cv::Scalar(17, 122, 51), stalk);
  s.colour.setTo(cv::Scalar(27, 195, 82), square);
  return Exposed(std::move(s), square, square | stalk, 2.75, seed);
}

MadeScene ObjectAboveTableEdge(uint64_t seed) {
  MadeScene s = On(cv::Scalar(200, 202, 205));
  cv::Mat table = Blank(s), object = table.clone();
  table(cv::Rect(0, 260, 400, 40)).setTo(255);
  cv::ellipse(object, {200, 120}, {60, 40}, 10, 0, 360, cv::Scalar(255), cv::FILLED);
  s.colour.setTo(cv::Scalar(60, 70, 90), table);
  s.colour.setTo(cv::Scalar(120, 150, 170), object);
  // The inverted table mask makes the decoy all the ground above the edge, 400 x 260 pixels.
  return Exposed(std::move(s), object, ~table, 3, seed);
}

}  // namespace outcrop::testing
