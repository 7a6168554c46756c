// The truth of a labelled scene set: every object of every picture with its upright box (its own
// pixels, not its shadow) and, for a flat object such as a print, its four corners. It is kept
// in truth.tsv beside the pictures, one line an object, so that a picture may hold several.
#pragma once

#include <filesystem>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

namespace outcrop_bench {

struct TruthObject {
  std::string name;  // the picture's file name
  int object = 0;    // the object's index within its picture
  cv::Size frame;    // the picture's size
  cv::Rect box;      // the object's upright extent
  std::string kind, ground;
  std::vector<cv::Point2f> corners;  // clockwise from the top-left one; empty for a round object
};

// Writes the lines whole or leaves no file: a set whose truth is there is complete.
void WriteTruth(const std::filesystem::path& file, const std::vector<TruthObject>& objects);

// Throws std::runtime_error for a file that is missing or holds a malformed line.
std::vector<TruthObject> ReadTruth(const std::filesystem::path& file);

}  // namespace outcrop_bench
