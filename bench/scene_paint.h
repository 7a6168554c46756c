// What the scene painters share: noise fields, shapes drawn as soft masks, and the sprite, an
// object painted on a canvas of its own with its coverage, before it is laid on a ground.
// Colours are blue-green-red floats on the 0..255 scale, so that light and shade can push them
// past the ends until the picture is written.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace outcrop_bench {

using Polygon = std::vector<cv::Point2f>;

struct Sprite {
  cv::Mat colour;                    // CV_32FC3, already multiplied by the coverage
  cv::Mat alpha;                     // CV_32FC1, 0..1: how much of each pixel the object covers
  std::vector<cv::Point2f> corners;  // in canvas pixels, for a flat rectangular object
};

// A blank sprite of that size: black and uncovered.
Sprite EmptySprite(cv::Size size);

// Smooth noise of about unit spread whose features are about `cell` pixels across (CV_32F).
cv::Mat SmoothNoise(cv::Size size, double cell, cv::RNG& rng);
// Noise stretched along x: `cell_x` by `cell_y` pixels, as wood grain or brushed metal has.
cv::Mat StreakNoise(cv::Size size, double cell_x, double cell_y, cv::RNG& rng);
// Independent per-pixel normal noise of spread sigma (CV_32F).
cv::Mat PixelNoise(cv::Size size, double sigma, cv::RNG& rng);

// A sensor's colour noise: independent normal noise of spread sigma in each channel of a CV_32FC3
// image, which is then rounded to 8 bits (CV_8UC3).
cv::Mat NoisyEightBits(cv::Mat colour, double sigma, cv::RNG& rng);

// Each channel of a CV_32FC3 image times gain (CV_32FC1), or plus delta.
void MultiplyBy(cv::Mat& colour, const cv::Mat& gain);
void AddTo(cv::Mat& colour, const cv::Mat& delta);

// A closed polygon, or an ellipse as one, filled into a CV_8U mask with smooth edges.
void FillPolygon(cv::Mat& mask, const Polygon& polygon);
Polygon EllipsePolygon(cv::Point2f centre, cv::Size2f radii, double degrees = 0, int sides = 96);
// A band of the given width along an open polyline, as a polygon.
Polygon StrokePolygon(const Polygon& line, float width);
// The polygon scaled about a centre and then moved.
Polygon Transformed(const Polygon& polygon, float scale, cv::Point2f offset);

// Paints colour (a scalar or a CV_32FC3 layer) through mask (CV_8U) onto the sprite, so that it
// covers what was painted before; the sprite's coverage grows by the mask.
void Paint(Sprite& sprite, const cv::Mat& mask, const cv::Scalar& colour);
void Paint(Sprite& sprite, const cv::Mat& mask, const cv::Mat& layer);

// Luminance of a colour, and the colour scaled (towards black or white) to a given luminance.
double Luma(const cv::Scalar& bgr);
cv::Scalar WithLuma(const cv::Scalar& bgr, double luma);
// A colour of the given hue (0..360), saturation (0..1) and luminance.
cv::Scalar HueColour(double hue, double saturation, double luma);
// One of the colours, picked by rng.
cv::Scalar Pick(const std::vector<cv::Scalar>& colours, cv::RNG& rng);

}  // namespace outcrop_bench
