// Real photographs with their objects' true boxes (truth.json beside the pictures), scored as the
// generated sets are: the set copied into the bench's own tree, since a batch writes its crop
// folder beside the pictures, then one batch a configuration, each cut-out's box against the
// truth's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace outcrop_bench {

// One picture's truth: its size, its object's upright box and the word for its ground's clutter
// (plain, moderate or busy).
struct RealTruth {
  std::string name;
  cv::Size size;
  cv::Rect box;
  std::string background;
};

// The pictures of truth.json sorted by name; with split "dev" the first, third, fifth… of them,
// with "held" the others, "" all. Throws std::runtime_error on a file it cannot read or an entry
// without a size or a box.
std::vector<RealTruth> ReadRealTruth(const std::filesystem::path& file, const std::string& split);

// Copies the split's pictures and truth.json from source into dest, leaving a copy that is as
// new as its source alone, and removes any other picture there: the batch goes over every picture
// of the folder. Returns how many files it copied.
int CopyRealSet(const std::filesystem::path& source, const std::filesystem::path& dest,
                const std::string& split);

// What a batch over the copy cut of one picture.
struct RealScore {
  std::string name, background, outcome;
  double iou = 0;
  bool cut = false;    // a cut-out was written and its place known
  bool whole = false;  // the program called it the whole frame
  bool boxed = false;  // its place came from /outcomes, not from locating the file
  cv::Rect place, truth;
};

// Runs every configuration over each dir (a copy made by CopyRealSet with the same split) and
// prints its figures, with list every file's line, and writes each configuration's misses (IoU
// below 0.9) to DIR/misses-CONFIG.tsv; then one table of every set and configuration, with the
// sets pooled when there are several. Returns 0.
int RunReal(unsigned short port, const std::vector<std::filesystem::path>& dirs,
            const std::string& split, bool list, bool keep);

}  // namespace outcrop_bench
