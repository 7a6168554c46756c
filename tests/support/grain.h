// Test support: a camera's sensor grain on a made-up photo.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

namespace outcrop::testing {

// Normal noise of that deviation on every channel of an 8-bit three-channel picture, from that
// seed.
void AddGrain(cv::Mat& colour, double sigma, uint64_t seed);

}  // namespace outcrop::testing
