// A made-up salient-object network for the learned detector's tests: an ONNX graph of 214 bytes
// whose map says how dark each pixel is (a 1x1 convolution weighing the three channels -4 each
// with a bias of 6, then the logistic function), on a fixed input of 48 by 64 pixels (width by
// height). A dark object on light ground is its object; so it shows every path from a model file
// to a cut without a real network's size and time.
#pragma once

#include <filesystem>
#include <string>

namespace outcrop::testing {

// The file's bytes.
std::string DarkModelBytes();

// The model written as dir/dark.onnx; its path.
std::string WriteDarkModel(const std::filesystem::path& dir);

}  // namespace outcrop::testing
