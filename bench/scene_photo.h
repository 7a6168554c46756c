// The product photo: one object lying on a ground, with its soft shadow, under light that falls
// off across the frame and into the corners, with a colour cast and the sensor's noise. One kind
// of scene among those a set may hold; each kind is a function that returns the picture and the
// truth of its objects.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scene_objects.h"
#include "scene_truth.h"

namespace outcrop_bench {

// A picture of a scene and its objects' truth (their names are left to the set).
struct Scene {
  cv::Mat image;  // CV_8UC3
  std::vector<TruthObject> objects;
};

// How much harder than the usual a set's photos are: its shadows reach further, are softer and
// deeper; its light falls off more steeply; its sensor is noisier; its JPEGs are coarser.
struct Harder {
  double shadows = 1;  // times the shadow's offset and blur (its depth by the root, at most 0.8)
  double light = 1;    // times the light's slope and vignetting (at most 0.7)
  double noise = 1;    // times the sensor's noise
  int quality = 90;    // of the JPEG files
};

// The named ways of making a set harder ("shadows", "light", "noise", "mixed"); nullopt for
// another name.
std::optional<Harder> HarderBy(const std::string& name);

struct PhotoPlan {
  cv::Size frame;
  std::string kind, ground;
  double share = 0.15;  // of the frame that the object's box covers
  // How the object's main luminance is chosen: "any" (the kind's own colours), "near" the
  // ground's, "dark" or "light".
  std::string tone = "any";
  Harder harder;
};

Scene MakeProductPhoto(const PhotoPlan& plan, cv::RNG& rng);

}  // namespace outcrop_bench
