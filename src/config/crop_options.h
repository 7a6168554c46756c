// What goes beyond the tuned chain, each chosen by a key of its own and off unless asked for: the
// box that is cut, the detector that finds the object, and settings chosen per file in a batch.
// A record of its own beside StepConfig, so that the parameter record, its console line and
// /SaveParam never change shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace outcrop {

// Which box of the chosen outline is cut.
enum class BoxKind {
  kUpright,  // the upright box around the outline's minimum-area rotated rectangle
  kTight,    // the outline's own upright bounding box
};

// What turns the picture into the one-channel image that is thresholded: each has its row in the
// table of detectors (detect/detectors), which names it and holds its stages.
enum class Detector {
  kThreshold,  // the grayscale of the picture
  kGround,     // how unlike the picture's ground (taken from its border ring) each pixel is
  kScan,       // a flatbed scan: how unlike the page each pixel is, and the edges of prints on it
  kEdges,      // how sharply the colour changes: the object is what sharp edges close off
  kSalient,    // how far each pixel stands from the border (barrier distance, border colours)
  kColourCut,  // the salient object cut by colour models of object and ground
  kLearned,    // a salient-object network from the model file the options name
};

// How many objects a picture gives.
enum class Objects {
  kOne,  // the outline at the chosen rank: crop/NAME.EXT
  kAll,  // every object, each outline counted once as its outermost: crop/NAME-1.EXT, -2, …
};

// Which files of a folder a run takes.
enum class Pictures {
  kUsual,  // *.png, *.jpg and *.bmp, as written
  kAll,    // besides those, any letter case, *.jpeg, *.tif, *.tiff and *.webp
};

struct CropOptions {
  BoxKind box = BoxKind::kUpright;
  Detector detect = Detector::kThreshold;
  // Batch and trial: keep the given settings for a file when their cut-out is judged good,
  // otherwise use that file's best suggested settings.
  bool auto_settings = false;
  Objects objects = Objects::kOne;
  // objects "all": objects whose outline covers less than this share of the picture are left out
  // (dust, specks, a corner of the lid).
  double min_share = 0.01;
  // Each cut-out turned upright along its outline's minimum-area rectangle and cut to exactly that
  // rectangle.
  bool straighten = false;
  int margin = 0;  // pixels added on every side, within the picture
  // objects "all": a picture holding more objects than this gives the first this many in reading
  // order and notes how many it held, so that a picture of specks cannot fill the disk or memory.
  int max_objects = 64;
  // The model file of the learned detector (an ONNX salient-object network); empty: none, and
  // the learned detector has nothing to offer.
  std::string model;
  // Cut-outs made from the source file itself rather than from its decoded pixels: a JPEG cut on
  // its block grid without decoding, a PNG or BMP with its own depth, channels and chunks, every
  // one with the source's metadata (codec/).
  bool lossless = false;
  Pictures pictures = Pictures::kUsual;

  bool operator==(const CropOptions&) const = default;
};

// The key values: "upright", "tight"; "one", "all" (a detector's are its row's).
const char* BoxName(BoxKind box);
const char* ObjectsName(Objects objects);
std::optional<BoxKind> ParseBoxName(std::string_view text);
std::optional<Objects> ParseObjectsName(std::string_view text);
// "usual", "all".
std::optional<Pictures> ParsePicturesName(std::string_view text);

constexpr int kMaxMargin = 100000;  // a margin beyond any picture's size
constexpr int kMaxObjects = 100000;  // the largest max_objects taken
constexpr size_t kMaxModelPath = 4096;  // bytes of a model file's path

}  // namespace outcrop
