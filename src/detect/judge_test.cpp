// The judge on small made-up photos: the whole object's outline is judged a good cut and ranks
// above a part of it, a soft shadow beside it notwithstanding; a stretch of ground is no cut; a
// cut that leaves out a dark part with a sharp rim is the worse cut; a cut that takes a shadow in
// gives way to the object's own sharp outline, and one that runs on into a spur to a nearly convex
// one; an outline along the frame's border is no cut; and which of two nested cuts completes the
// other.
#include "detect/judge.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"
#include "detect/ground.h"
#include "support/scenes.h"

namespace outcrop {
namespace {

Contour OutlineOf(const cv::Mat& mask) {
  std::vector<Contour> found;
  cv::findContours(mask.clone(), found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? Contour{} : found[0];
}

using testing::Expose;

// Light paper with a little noise; a disc whose left half is a strong blue and right half a
// colour only a little unlike the paper; a soft shadow below and right of it.
struct Photo {
  cv::Mat colour;
  cv::Mat whole, part;  // the disc, and its blue half
};

Photo MakePhoto() {
  Photo p;
  p.colour.create(600, 800, CV_8UC3);
  p.colour.setTo(cv::Scalar(205, 208, 210));
  cv::Mat shadow = cv::Mat::zeros(p.colour.size(), CV_8UC1);
  cv::circle(shadow, {418, 318}, 150, cv::Scalar(70), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(), 12);
  std::vector<cv::Mat> channels;
  cv::split(p.colour, channels);
  for (cv::Mat& ch : channels) cv::subtract(ch, shadow, ch);
  cv::merge(channels, p.colour);
  p.whole = cv::Mat::zeros(p.colour.size(), CV_8UC1);
  cv::circle(p.whole, {400, 300}, 150, cv::Scalar(255), cv::FILLED);
  p.part = p.whole.clone();
  p.part(cv::Rect(400, 0, 400, 600)).setTo(0);
  p.colour.setTo(cv::Scalar(200, 195, 225), p.whole);
  p.colour.setTo(cv::Scalar(190, 60, 40), p.part);
  cv::Mat noise(p.colour.size(), CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(2));
  cv::add(p.colour, noise, p.colour);
  cv::GaussianBlur(p.colour, p.colour, cv::Size(), 0.8);
  return p;
}

TEST(JudgeCut, TheWholeObjectIsAGoodCutAndRanksAboveAPartOfIt) {
  Photo p = MakePhoto();
  Evidence e = MakeEvidence(p.colour);
  Contour whole = OutlineOf(p.whole), part = OutlineOf(p.part);
  Judgement w = JudgeCut(e, whole, TightBox(whole));
  Judgement h = JudgeCut(e, part, TightBox(part));
  EXPECT_GE(w.score, CurrentTuning().judge.good_score);
  EXPECT_LT(w.outside, 0.1);  // the shadow beside it is ground
  EXPECT_GT(h.outside, 0.3);  // the rest of the disc is beside the half
  EXPECT_GT(w.objectness, h.objectness);
}

TEST(JudgeCut, GroundTheFrameAndSpecksAreNoCut) {
  Photo p = MakePhoto();
  Evidence e = MakeEvidence(p.colour);
  cv::Mat ground = cv::Mat::zeros(p.colour.size(), CV_8UC1);
  cv::rectangle(ground, cv::Rect(600, 40, 150, 120), cv::Scalar(255), cv::FILLED);
  cv::Mat frame(p.colour.size(), CV_8UC1, cv::Scalar(255));
  cv::Mat speck = cv::Mat::zeros(p.colour.size(), CV_8UC1);
  cv::circle(speck, {100, 500}, 10, cv::Scalar(255), cv::FILLED);
  for (const cv::Mat* mask : {&ground, &frame, &speck}) {
    Contour c = OutlineOf(*mask);
    Judgement j = JudgeCut(e, c, TightBox(c));
    EXPECT_LT(j.score, CurrentTuning().judge.found_score);
    EXPECT_LE(j.objectness, j.score);
  }
}

// A disc the frame cuts through is a part of something beyond the picture, whatever its rim:
// its outline runs along the frame's border. The same disc inside the frame is a good cut.
TEST(JudgeCut, AnOutlineAlongTheFramesBorderIsNoCut) {
  cv::Mat colour(300, 400, CV_8UC3, cv::Scalar(220, 222, 225));
  cv::Mat inside = cv::Mat::zeros(colour.size(), CV_8UC1), cut_off = inside.clone();
  cv::circle(inside, {130, 150}, 60, cv::Scalar(255), cv::FILLED);
  cv::circle(cut_off, {385, 150}, 60, cv::Scalar(255), cv::FILLED);
  colour.setTo(cv::Scalar(60, 90, 160), inside | cut_off);
  Expose(colour, 3, 23);
  Evidence e = MakeEvidence(colour);
  Contour whole = OutlineOf(inside), part = OutlineOf(cut_off);
  Judgement w = JudgeCut(e, whole, TightBox(whole)), p = JudgeCut(e, part, TightBox(part));
  EXPECT_GE(w.score, CurrentTuning().judge.good_score);
  EXPECT_GT(p.frame_contact, 0.1);
  EXPECT_LT(p.score, CurrentTuning().judge.found_score);
}

// Dark cloth with grain; a light body with a thin black tail, darker than the cloth and of no
// colour, so that it differs from the cloth only as a shadow would, but by a sharp rim.
TEST(JudgeCut, ACutLeavingOutADarkPartWithASharpRimIsTheWorseCut) {
  cv::Mat colour(600, 800, CV_8UC3, cv::Scalar(62, 60, 60));
  cv::Mat body = cv::Mat::zeros(colour.size(), CV_8UC1), whole;
  cv::ellipse(body, {420, 300}, {150, 90}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  whole = body.clone();
  cv::line(whole, {280, 280}, {220, 190}, cv::Scalar(255), 15);
  colour.setTo(cv::Scalar(20, 20, 20), whole);
  colour.setTo(cv::Scalar(150, 140, 210), body);
  Expose(colour, 4, 5);
  Evidence e = MakeEvidence(colour);
  Contour w = OutlineOf(whole), b = OutlineOf(body);
  Judgement with_tail = JudgeCut(e, w, TightBox(w)), without = JudgeCut(e, b, TightBox(b));
  EXPECT_LT(without.spill, 0.05) << "the tail is no more unlike the cloth than a shadow";
  EXPECT_GT(without.spill_edges, 0.004) << "but its rim is sharp";
  // The box's own rim, right at its sides, is no edge left out.
  EXPECT_LT(with_tail.spill_edges, 0.001);
  EXPECT_GE(with_tail.score, CurrentTuning().judge.good_score);
  // The whole goes before the body alone.
  EXPECT_TRUE(Completes(TightBox(w), with_tail.score, TightBox(b), without.score));
}

// Light paper; a brass disc with a sharp rim, and a deep soft shadow up and to the left of it. A cut
// that takes the shadow in has a soft rim where the shadow's edge is; the disc's own outline is
// sharp all round and sheds it.
TEST(ShedsSoftRim, TheObjectsOwnOutlineShedsAShadowTakenIn) {
  cv::Mat colour(600, 800, CV_8UC3, cv::Scalar(228, 232, 235));
  cv::Mat disc = cv::Mat::zeros(colour.size(), CV_8UC1), shadow = disc.clone();
  cv::circle(disc, {420, 320}, 110, cv::Scalar(255), cv::FILLED);
  cv::circle(shadow, {385, 285}, 110, cv::Scalar(140), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(), 10);
  for (int y = 0; y < colour.rows; ++y)
    for (int x = 0; x < colour.cols; ++x)
      colour.at<cv::Vec3b>(y, x) *= 1.0 - shadow.at<uchar>(y, x) / 255.0;
  colour.setTo(cv::Scalar(110, 150, 190), disc);
  Expose(colour, 3, 3);
  Evidence e = MakeEvidence(colour);
  cv::Mat with_shadow = disc | (shadow > 70);
  Contour d = OutlineOf(disc), s = OutlineOf(with_shadow);
  Judgement own = JudgeCut(e, d, TightBox(d)), taken_in = JudgeCut(e, s, TightBox(s));
  EXPECT_GE(own.sharp_rim, 0.9);
  EXPECT_LT(taken_in.sharp_rim, 0.7) << "the shadow's edge is soft";
  EXPECT_TRUE(ShedsSoftRim(TightBox(s), taken_in, TightBox(d), own));
  EXPECT_FALSE(ShedsSoftRim(TightBox(d), own, TightBox(s), taken_in)) << "not held";
}

TEST(Sheds, OnlyAHeldCutSharperOrMoreSolidAndAsCompleteAsTheOther) {
  const Rectangle outer{{100, 100}, {300, 260}}, held{{130, 120}, {300, 260}};
  Judgement other;
  other.score = 0.8;
  other.sharp_rim = 0.5;
  other.solidity = 0.85;
  other.outside = 0.02;
  other.spill = 0.01;
  auto cut = [&](double rim, double solidity, double score, double outside, double spill) {
    Judgement j = other;
    j.sharp_rim = rim;
    j.solidity = solidity;
    j.score = score;
    j.outside = outside;
    j.spill = spill;
    return j;
  };
  struct Case {
    const char* what;
    Rectangle inner;
    Judgement j;
    bool soft_rim, spur;
  } cases[] = {
      {"the object without the shadow", held, cut(0.95, 0.85, 0.45, 0.02, 0.03), true, false},
      {"without a stretch of grain", held, cut(0.5, 0.97, 0.45, 0.02, 0.03), false, true},
      {"without either", held, cut(0.95, 0.97, 0.45, 0.02, 0.03), true, true},
      {"neither sharp all round nor nearly convex", held, cut(0.85, 0.93, 0.45, 0, 0), false,
       false},
      {"leaves out more beside it", held, cut(1, 1, 0.45, 0.1, 0.01), false, false},
      {"more unlike the ground around its box", held, cut(1, 1, 0.45, 0.02, 0.08), false, false},
      {"no object", held, cut(1, 1, 0.2, 0.02, 0.01), false, false},
      {"half of it", {{100, 100}, {200, 260}}, cut(1, 1, 0.9, 0, 0), false, true},
      {"a small part of it", {{150, 150}, {200, 200}}, cut(1, 1, 0.9, 0, 0), false, false},
      {"not held", {{200, 100}, {360, 260}}, cut(1, 1, 0.9, 0, 0), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShedsSoftRim(outer, other, c.inner, c.j), c.soft_rim);
    EXPECT_EQ(ShedsSpur(outer, other, c.inner, c.j), c.spur);
  }
  // Of an other nearly as sharp and nearly as solid, nothing is shed.
  other.sharp_rim = 0.7;
  other.solidity = 0.95;
  EXPECT_FALSE(ShedsSoftRim(outer, other, held, cut(0.95, 0.97, 0.45, 0.02, 0.03)));
  EXPECT_FALSE(ShedsSpur(outer, other, held, cut(0.95, 0.97, 0.45, 0.02, 0.03)));
}

TEST(Completes, AWholeThatHoldsAPartAndIsTheBetterCut) {
  const Rectangle whole{{100, 100}, {300, 260}};
  struct Case {
    Rectangle inner;
    double whole_score, inner_score;
    bool completes;
  } cases[] = {
      {{{100, 130}, {290, 260}}, 0.95, 0.80, true},   // the body without the head
      {{{100, 130}, {290, 260}}, 0.80, 0.95, false},  // the whole took in a shadow: worse cut
      {{{100, 130}, {290, 260}}, 0.83, 0.80, false},  // not clearly better
      {{{100, 100}, {300, 260}}, 0.95, 0.80, false},  // the same box
      {{{150, 150}, {200, 200}}, 0.95, 0.80, true},   // a detail, of a whole much the better cut
      {{{150, 150}, {200, 200}}, 0.95, 0.88, false},  // a detail, of a whole only a little better
      {{{250, 100}, {400, 260}}, 0.95, 0.80, false},  // not held
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner.Min.x + c.inner.Min.y + c.whole_score);
    EXPECT_EQ(Completes(whole, c.whole_score, c.inner, c.inner_score), c.completes);
  }
}

}  // namespace
}  // namespace outcrop
