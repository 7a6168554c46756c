// The whole tuned chain on one image file: read, grayscale, threshold, contours ranked by area,
// the chosen contour's box clamped to the image, and that part of the colour image written into
// the `crop` sub-folder beside the file. Works on images of its own; shares no state.
#pragma once

#include <cstddef>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/step_config.h"

namespace outcrop {

// True when the cut-out was written. False when the file cannot be read as an image (nothing is
// made then) or the cut-out cannot be written (sub-folder not made, no permission, encoder
// failure). Throws std::out_of_range for a contour rank beyond the contours found, and
// cv::Exception for a threshold type OpenCV refuses, both before anything is written.
bool Crop(const std::string& file, const StepConfig& config);

// The grayscale and thresholded images of a crop, kept by a caller that crops many files so that
// files of one size reuse warm buffers instead of fresh ones (whose page faults cost more than the
// conversion itself on large images). The chain alone uses gray only (thresholded in place); the
// detectors beyond it use both.
struct CropBuffers {
  cv::Mat gray, binary;
};

// The two halves of Crop, for a caller that reads one file while it crops another:
// ReadForCrop reads the file as a colour image (empty when it cannot be read as one), CropRead
// does the rest on what it gave, with Crop's answers and failures.
cv::Mat ReadForCrop(const std::string& file);
// The parts of CropRead, for callers that look at the cut-out itself: CutOutOf gives the part of
// colour that the chain cuts (throwing as CropRead does), WriteCutOut writes it as file's cut-out.
cv::Mat CutOutOf(const cv::Mat& colour, const StepConfig& config, CropBuffers& buffers);
bool WriteCutOut(const std::string& file, const cv::Mat& cut);
// The same as the file's k-th object (k from 1): crop/objects/NAME.EXT/NAME-k.EXT for NAME.EXT, in
// a folder of the source's own, so that it can never be another source's cut-out (a plain one is
// crop/NAME.EXT). A NAME-k.EXT longer than 255 bytes has NAME cut at its end, to whole characters,
// until it fits; the number and extension stay.
bool WriteNumberedCutOut(const std::string& file, const cv::Mat& cut, size_t k);
// The sub-folder of crop that holds the source folders of numbered cut-outs.
constexpr char kObjectsFolder[] = "objects";
// The path of file's k-th numbered cut-out (touches nothing on disk).
std::string NumberedCutOutPath(const std::string& file, size_t k);
// Removes file's numbered cut-outs numbered from on, which an earlier run of more objects left:
// after a run its folder holds what that run wrote. Only that source's own folder is looked in,
// and only regular files named as its numbered cut-outs go.
void RemoveNumberedCutOutsFrom(const std::string& file, size_t from);
// The two halves of those writes, for a caller that encodes a cut-out ahead and writes it in its
// turn: EncodeCutOut encodes cut in the format file's name names (nullopt when the encoder refuses
// it); WriteEncodedCutOut writes that as WriteCutOut (number 0) or WriteNumberedCutOut (number k)
// would have, with the same answer.
using EncodedCutOut = std::optional<std::vector<uchar>>;
EncodedCutOut EncodeCutOut(const std::string& file, const cv::Mat& cut);
bool WriteEncodedCutOut(const std::string& file, const EncodedCutOut& bytes, size_t number = 0);
bool CropRead(const std::string& file, const cv::Mat& colour, const StepConfig& config,
              CropBuffers& buffers);

// Clears the crop folders of files (each once) of the temporary files that killed runs left
// there, so that a run leaves only cut-outs behind it. A run calls it before its first write.
void SweepCropFolders(const std::vector<std::string>& files);

}  // namespace outcrop
