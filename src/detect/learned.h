// The learned detector: a salient-object segmentation network (ONNX, run through OpenCV's dnn)
// from a file the user names. outcrop never downloads one and needs none: without a model the
// row offers nothing and every other detector works as before. A loaded network is kept for the
// next request that names the same file.
#pragma once

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "config/step_config.h"
#include "detect/tuning.h"

namespace outcrop {

// The largest model file read: beyond the size of any small segmentation network.
constexpr long long kMaxModelBytes = 1LL << 30;

class LearnedModel {
 public:
  ~LearnedModel();
  // The network's map of how likely each pixel is to be the main object, as one 8-bit channel
  // the size of colour (8-bit blue-green-red): 0 ground, 255 object. Throws cv::Exception when
  // the network cannot run on its input (a model of another kind).
  cv::Mat Map(const cv::Mat& colour, const LearnedParams& p) const;
  // The input size the file's graph fixes, or 0 by 0 when it leaves it open.
  cv::Size FixedInput() const { return fixed_; }

 private:
  friend std::shared_ptr<const LearnedModel> LoadModel(const std::string&, std::string&);
  struct Net;
  std::unique_ptr<Net> net_;
  cv::Size fixed_;
  mutable std::mutex mu_;  // one forward pass at a time: a network is not shared between threads
};

// The model in the file at path, loaded once and kept while requests name the same file (same
// size and change time); null with error set ("no such file", "not a model OpenCV can read", …)
// when it cannot be had. Only a regular file of at most kMaxModelBytes is read.
std::shared_ptr<const LearnedModel> LoadModel(const std::string& path, std::string& error);

// The input size an ONNX file's first four-dimensional graph input fixes (its last two
// dimensions), or 0 by 0 when the file does not say; bytes that are not ONNX give 0 by 0.
cv::Size OnnxInputSize(const std::string& bytes);

// The learned row's stage, mask and levels: the network's map (all ground without a model), the
// map cut at t with small holes filled, and the one level suggested.
void LearnedStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage);
void LearnedMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask);
std::vector<Threshold> LearnedLevels(const Tuning& tuning);

// How sure the network is of an outline it gave (stage: its map; outline in the map's pixels),
// 0..1: the map's mean inside the outline, less the share of pixels it leaves unsure (between
// LearnedParams::unsure and its complement) for the outline's area. A network that marks its
// object clearly is right far more often than one that smears it.
double LearnedCertainty(const cv::Mat& stage, const std::vector<cv::Point>& outline,
                        const LearnedParams& p);

}  // namespace outcrop
