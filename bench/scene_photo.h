// The product photo: one object lying on a ground, with its soft shadow, under light that falls
// off across the frame and into the corners, with a colour cast and the sensor's noise. One kind
// of scene among those a set may hold; each kind is a function that returns the picture and the
// truth of its objects.
#pragma once

#include <opencv2/core.hpp>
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

struct PhotoPlan {
  cv::Size frame;
  std::string kind, ground;
  double share = 0.15;  // of the frame that the object's box covers
  // How the object's main luminance is chosen: "any" (the kind's own colours), "near" the
  // ground's, "dark" or "light".
  std::string tone = "any";
};

Scene MakeProductPhoto(const PhotoPlan& plan, cv::RNG& rng);

}  // namespace outcrop_bench
