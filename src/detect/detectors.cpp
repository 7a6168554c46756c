/*
 * Binds each detector's stage, mask and threshold functions, with its wording, into one constant
 * table, and looks rows up by id or name. A caller takes a row, has stage turn the colour picture
 * into one 8-bit channel, picks a threshold from levels or by its own search, and has mask apply
 * it to that same stage. Short adapters give detectors of differing signatures the one form the
 * table's function pointers need.
 */
#include "detect/detectors.h"

#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"
#include "detect/edges.h"
#include "detect/grabcut.h"
#include "detect/ground.h"
#include "detect/learned.h"
#include "detect/salient.h"
#include "detect/scan.h"

namespace outcrop {
namespace {

void GrayStage(const cv::Mat& colour, const Tuning&, cv::Mat& stage) {
  cv::cvtColor(colour, stage, cv::COLOR_BGR2GRAY);
}
// With an Otsu flag in the type, cv::threshold finds the level itself and ignores Thresh; that
// needs the 8-bit single channel GrayStage makes.
void PlainMask(const cv::Mat& stage, const Threshold& t, const Tuning&, cv::Mat& mask) {
  cv::threshold(stage, mask, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                static_cast<int>(t.ThresholdType));
}
std::vector<Threshold> NoLevels(const Tuning&) { return {}; }

// MakeAnalysis hands back a picture within kAnalysisPixels as it is, so passing the small copy in
// shrinks nothing twice. From a larger picture the stage comes out smaller than colour, and finds
// on it have to be scaled back, as ToFull does.
void GroundStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  stage = GroundDistance(MakeAnalysis(colour).colour, tuning);
}
void PageStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  stage = PageDistance(MakeAnalysis(colour).colour, tuning);
}
void SalientRowStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  stage = SalientStage(MakeAnalysis(colour).colour, tuning);
}
void ColourCutRowStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  stage = ColourCutStage(MakeAnalysis(colour).colour, tuning);
}
void LearnedRowStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  LearnedStage(MakeAnalysis(colour).colour, tuning, stage);
}
std::vector<Threshold> PageLevels(const Tuning& tuning) { return {ScanThreshold(tuning)}; }
void EdgesStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  stage = EdgeStage(MakeAnalysis(colour).colour, tuning);
}

// Fields are filled by position, so neighbouring strings, or the bools small, refines and model,
// would still compile if swapped. For scan, true, true, false means a small stage and refined
// rectangles; for learned, true, false, true means a small stage and a model file. Names must
// differ, since the first match wins.
const std::vector<DetectorRow> kRows = {
    {Detector::kThreshold, "threshold", "Grayscale", "Convert to grayscale",
     "The picture's brightness: the threshold separates light from dark.", "object", "", false,
     false, false, GrayStage, PlainMask, NoLevels},
    {Detector::kGround, "ground", "Difference from the ground", "Difference from the ground",
     "How unlike the ground (taken from the picture's border) each pixel is, in colour and "
     "brightness; shadows count less. Otsu usually finds the threshold.",
     "object unlike", "", true, false, false, GroundStage, GroundMask, GroundLevels},
    {Detector::kScan, "scan", "Difference from a scanner's page", "Difference from the page",
     "How unlike the scanner's page each pixel is, with the edges of the prints on it, so a white "
     "print border still counts.",
     "prints on a page", "A threshold of about {level} suits most scans.", true, true, false,
     PageStage, ScanMask, PageLevels},
    {Detector::kEdges, "edges", "Sharp edges around the object", "Sharp edges",
     "How sharply the colour changes at each pixel; soft changes such as shadows are left out. "
     "The object is what the edges above the threshold close off from the picture's border: it "
     "finds a dark object on dark cloth.",
     "sharp-edged object",
     "A threshold of about {level} (twice the ground's grain) suits most photos.", true, false,
     false, EdgesStage, EdgeMask, EdgeLevels},
    {Detector::kSalient, "salient", "Salient object (from the border)", "Saliency from the border",
     "How far each pixel stands from the picture's border: a path from the object to the frame "
     "must cross its rim, a path over the ground need not, however the ground's colour varies. "
     "For photographs with a textured or unevenly lit ground. Otsu usually finds the threshold.",
     "salient object", "", true, false, false, SalientRowStage, SalientMask, SalientLevels},
    {Detector::kColourCut, "colourcut", "Salient object, cut by its colours",
     "Object cut by colours",
     "The salient object grown or trimmed to where its colours, and the ground's, say the object "
     "ends: a part found alone grows to the whole, a patch of ground found with it falls away. "
     "The slowest detector; any threshold between 1 and 254 gives the same cut.",
     "object cut by its colours", "", true, false, false, ColourCutRowStage, ColourCutMask,
     ColourCutLevels},
    {Detector::kLearned, "learned", "Learned salient object (model file)", "Learned object map",
     "A salient-object network from a model file you name (ONNX) marks how likely each pixel is "
     "to be the main object: it holds on cluttered and textured grounds where the others give "
     "up. Needs the model; slower than the others.",
     "object the model found", "A threshold of about {level} (half likely) suits most photos.",
     true, false, true, LearnedRowStage, LearnedMask, LearnedLevels},
};

}  // namespace

const std::vector<DetectorRow>& Detectors() { return kRows; }

const DetectorRow& RowOf(Detector d) {
  for (const DetectorRow& row : kRows)
    if (row.id == d) return row;
  // An id without a row gets the first one, so an enumerator left out of the table would act as
  // kThreshold and carry its name. Which row stands first therefore matters beyond the page's
  // order.
  return kRows.front();
}

const char* DetectorName(Detector detect) { return RowOf(detect).name; }

// Compares the characters exactly, case included: "ground" gives kGround, "Ground" gives nothing.
// Unlike in RowOf, a miss is reported to the caller.
std::optional<Detector> ParseDetectorName(std::string_view text) {
  for (const DetectorRow& row : kRows)
    if (text == row.name) return row.id;
  return std::nullopt;
}

}  // namespace outcrop
