// The surfaces a product is photographed on, one function each, so that a new one is a function
// and a name in the list: white seamless paper, dark cloth, mid-gray card and a wooden table.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace outcrop_bench {

// The ground names, in the order a scene set cycles through them.
const std::vector<std::string>& GroundNames();

// The named ground at that size (CV_32FC3, 0..255 blue-green-red), before the scene's light.
// Throws std::invalid_argument for a name not in GroundNames().
cv::Mat MakeGround(const std::string& name, cv::Size size, cv::RNG& rng);

}  // namespace outcrop_bench
