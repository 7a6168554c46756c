#include "crop/crop.h"

#include <opencv2/imgcodecs.hpp>
#include <set>
#include <vector>

#include "crop/chain.h"
#include "crop/output_path.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/picture.h"

namespace outcrop {
namespace {

// The extension of file's name, dot included, which picks the encoder as it names the format.
std::string Extension(const std::string& file) {
  std::string name = BaseName(file);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

constexpr size_t kEncodedSlack = 64 << 10;  // headers and row padding beyond the raw pixels

// NAME-k.EXT for NAME.EXT (NAME-k for a name without an extension).
std::string Numbered(const std::string& name, size_t k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(k);
  return name.substr(0, dot) + "-" + std::to_string(k) + name.substr(dot);
}

// Encoded in memory first, so that only a whole cut-out ever reaches the disk. number: 0 for the
// file's own name, k for its k-th object's.
bool Write(const std::string& file, const cv::Mat& image, size_t number = 0) {
  return WriteEncodedCutOut(file, EncodeCutOut(file, image), number);
}

}  // namespace

EncodedCutOut EncodeCutOut(const std::string& file, const cv::Mat& cut) {
  // Room for the raw pixels up front: the encoders grow the buffer as they write, and each
  // regrowth would touch a copy of all of it. Room left unused is never touched, so costs nothing.
  std::vector<uchar> bytes;
  bytes.reserve(cut.total() * cut.elemSize() + kEncodedSlack);
  try {
    if (!cv::imencode(Extension(file), cut, bytes)) return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;  // the encoder refused the image; that is this file's failure only
  }
  return bytes;
}

bool WriteEncodedCutOut(const std::string& file, const EncodedCutOut& bytes, size_t number) {
  std::optional<OutputPath> out = PrepareOutputPath(file, "crop");
  if (!out || !bytes) return false;
  std::string name = BaseName(out->file);
  return WriteFileAtomically(out->folder, number ? Numbered(name, number) : name, *bytes);
}

cv::Mat ReadForCrop(const std::string& file) { return ReadImage(file, cv::IMREAD_COLOR); }

bool CropRead(const std::string& file, const cv::Mat& colour, const StepConfig& config,
              CropBuffers& buffers) {
  if (colour.empty()) return false;
  return Write(file, RunChain(colour, config, buffers.gray));
}

cv::Mat CutOutOf(const cv::Mat& colour, const StepConfig& config, CropBuffers& buffers) {
  return RunChain(colour, config, buffers.gray);
}

bool WriteCutOut(const std::string& file, const cv::Mat& cut) { return Write(file, cut); }

bool WriteNumberedCutOut(const std::string& file, const cv::Mat& cut, size_t k) {
  return Write(file, cut, k);
}

void SweepCropFolders(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) folders.insert(OutputPathOf(file, "crop").folder);
  for (const auto& folder : folders) RemoveStaleTemporaries(folder);
}

bool Crop(const std::string& file, const StepConfig& config) {
  CropBuffers buffers;
  return CropRead(file, ReadForCrop(file), config, buffers);
}

}  // namespace outcrop
