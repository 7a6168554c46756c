// The ground detector on small made-up photos: a lamp's light in the middle of the picture is
// ground while an object is not; a mask grows into the faint parts joined to an object and no
// further; a darkening counts less than a lightening.
#include "detect/ground.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/scenes.h"

namespace outcrop {
namespace {

using testing::Expose;

TEST(GroundMask, GrowsIntoFaintPartsJoinedToTheObjectOnly) {
  cv::Mat distance(300, 400, CV_8UC1, cv::Scalar(5));
  const uchar faint = cv::saturate_cast<uchar>(GroundLevel(CurrentTuning().ground.faint_units, CurrentTuning().ground) + 8);
  distance(cv::Rect(50, 50, 80, 80)).setTo(200);       // clearly unlike the ground
  distance(cv::Rect(130, 60, 60, 60)).setTo(faint);    // a faint part joined to it
  distance(cv::Rect(280, 180, 60, 60)).setTo(faint);   // faint on its own
  cv::Mat mask;
  GroundMask(distance, {100, 255, 0}, CurrentTuning(), mask);
  EXPECT_EQ(mask.at<uchar>(90, 90), 255);
  EXPECT_EQ(mask.at<uchar>(90, 170), 255);
  EXPECT_EQ(mask.at<uchar>(210, 310), 0);
  // Not a binary threshold: nothing grows.
  GroundMask(distance, {100, 255, 1}, CurrentTuning(), mask);
  EXPECT_EQ(mask.at<uchar>(90, 90), 0);
  EXPECT_EQ(mask.at<uchar>(210, 310), 255);
}

// Paper lit by a lamp: the middle is much lighter than the border ring shows. The fall-off is
// ground; a square of the paper's colour a little darker, with an edge all round, is not; nor is a
// dark disc whose rim is too soft for an edge, on dark cloth.
TEST(GroundDistance, ALightFallOffIsGroundAndAWeakRimmedDarkObjectIsNot) {
  struct Case {
    const char* what;
    cv::Scalar ground, object;
    double lamp;       // how much lighter the middle is, in 8-bit steps
    bool soft_rim;
  };
  for (const Case& c : {Case{"paper under a lamp", {200, 204, 206}, {150, 156, 160}, 25, false},
                        Case{"dark cloth", {60, 30, 40}, {22, 22, 24}, 12, true}}) {
    SCOPED_TRACE(c.what);
    cv::Mat colour(600, 800, CV_8UC3, c.ground);
    cv::Mat lamp(colour.size(), CV_32FC1);
    for (int y = 0; y < lamp.rows; ++y)
      for (int x = 0; x < lamp.cols; ++x)
        lamp.at<float>(y, x) = static_cast<float>(
            c.lamp * std::exp(-(std::pow(x - 300.0, 2) + std::pow(y - 300.0, 2)) / (2 * 160.0 * 160.0)));
    cv::Mat lit;
    colour.convertTo(lit, CV_32FC3);
    cv::Mat lamp3;
    cv::merge(std::vector<cv::Mat>{lamp, lamp, lamp}, lamp3);
    lit += lamp3;
    lit.convertTo(colour, CV_8UC3);
    cv::Mat object(colour.size(), CV_8UC3, c.object), inside = cv::Mat::zeros(colour.size(), CV_8UC1);
    if (c.soft_rim) {
      cv::circle(inside, {560, 330}, 150, cv::Scalar(255), cv::FILLED);
      cv::GaussianBlur(inside, inside, cv::Size(), 6);
    } else {
      inside(cv::Rect(520, 220, 180, 180)).setTo(255);
    }
    cv::Mat blended;
    cv::blendLinear(object, colour, [&] { cv::Mat w; inside.convertTo(w, CV_32F, 1 / 255.0); return w; }(),
                    [&] { cv::Mat w; inside.convertTo(w, CV_32F, -1 / 255.0, 1.0); return w; }(), blended);
    cv::Mat noise(colour.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(2));
    blended += noise;
    cv::Mat distance = GroundDistance(blended, CurrentTuning());
    const double faint = GroundLevel(CurrentTuning().ground.faint_units, CurrentTuning().ground), unlike = GroundLevel(4.5, CurrentTuning().ground);
    EXPECT_LT(cv::mean(distance(cv::Rect(250, 250, 100, 100)))[0], faint) << "the lamp's light";
    EXPECT_GT(cv::mean(distance(cv::Rect(570, 280, 80, 80)))[0], unlike) << "the object";
  }
}

// Mid-gray paper with patches of the same colour as much darker as others are lighter: a
// darkening is a shadow, and counts much less than a lightening, with or without the shadows
// taken out.
TEST(GroundDistance, ADarkeningCountsLessThanALighteningOfTheSameDepth) {
  cv::Mat colour(300, 400, CV_8UC3, cv::Scalar(140, 142, 145));
  const cv::Rect darker(60, 90, 110, 120), lighter(230, 90, 110, 120);
  colour(darker) -= cv::Scalar::all(40);
  colour(lighter) += cv::Scalar::all(40);
  Expose(colour, 2, 21);
  cv::Mat unshaded;
  cv::Mat distance = GroundDistance(colour, CurrentTuning(), nullptr, &unshaded);
  const cv::Rect dark_inside(80, 110, 70, 80), light_inside(250, 110, 70, 80);
  const double dark = cv::mean(distance(dark_inside))[0], light = cv::mean(distance(light_inside))[0];
  EXPECT_GT(dark, GroundLevel(CurrentTuning().ground.faint_units, CurrentTuning().ground)) << "a deep shadow is still a little unlike the ground";
  EXPECT_LT(dark, 0.5 * light);
  EXPECT_LT(cv::mean(unshaded(dark_inside))[0], GroundLevel(CurrentTuning().ground.faint_units, CurrentTuning().ground));
  EXPECT_GT(cv::mean(unshaded(light_inside))[0], 0.8 * light);
}

}  // namespace
}  // namespace outcrop
