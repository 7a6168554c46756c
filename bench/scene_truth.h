// The truth of a labelled scene set: every object of every picture with its upright box (its own
// pixels, not its shadow) and, for a flat object such as a print, its four corners and, where the
// maker knows them, the angle it lies at and its own size. It is kept in truth.tsv beside the
// pictures, one line an object, so that a picture may hold several.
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
  // The angle of its top edge, atan2(dy, dx) in degrees with y down, and its size unturned, in
  // pixels; a zero size when not known (written "-").
  double angle = 0;
  cv::Size size;
};

// Writes the lines whole or leaves no file: a set whose truth is there is complete.
void WriteTruth(const std::filesystem::path& file, const std::vector<TruthObject>& objects);

// Throws std::runtime_error for a file that is missing or holds a malformed line. A set made
// before the angle and size columns reads with neither known.
std::vector<TruthObject> ReadTruth(const std::filesystem::path& file);

// The set's pictures in truth order, each with its objects.
std::vector<std::vector<TruthObject>> ByPicture(const std::vector<TruthObject>& truth);

}  // namespace outcrop_bench
