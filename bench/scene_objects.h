// The objects a product photo shows, one maker each: a print, a painted figure, a coin, a disc
// and a badge. Each paints one object on a sprite of its own whose box covers about `area`
// pixels; where the object lies in the picture is the scene's business.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "scene_paint.h"

namespace outcrop_bench {

// What the object's colours are chosen against: the ground's mean luminance, and the luminance
// the scene asks of the object's main colour. `near` says that main was picked close to the
// ground on purpose (a hard case), so a maker keeps it; otherwise a maker may prefer the colours
// its kind has by nature (a gold coin is gold).
struct Look {
  double ground = 128;
  double main = 128;
  bool near = false;
  bool asked = false;  // main was asked for (dark, light or near); otherwise it is a suggestion
};

// The kinds of object, in the order a scene set cycles through them.
const std::vector<std::string>& ObjectKinds();

// The named object. Throws std::invalid_argument for a kind not in ObjectKinds().
Sprite MakeObject(const std::string& kind, double area, const Look& look, cv::RNG& rng);

Sprite MakePrint(double area, const Look& look, cv::RNG& rng);
Sprite MakeFigure(double area, const Look& look, cv::RNG& rng);
Sprite MakeCoin(double area, const Look& look, cv::RNG& rng);
Sprite MakeDisc(double area, const Look& look, cv::RNG& rng);
Sprite MakeBadge(double area, const Look& look, cv::RNG& rng);

// What a print is made of, shared with the flatbed scans: the picture on it at its full size
// (a landscape, a portrait or colour blobs, its tones moved towards the look's main luminance),
// and a flat face laid on a canvas of its own turned by degrees (as atan2 of its top edge in the
// picture, y down: positive turns it clockwise as seen), with its four corners.
cv::Mat PrintPicture(cv::Size size, const Look& look, cv::RNG& rng);
Sprite TurnedFace(const cv::Mat& face, double degrees);

}  // namespace outcrop_bench
