/*
 * Turns a segmentation network read from an ONNX file into an 8-bit map of the main object, and
 * that map into a mask and a certainty. LoadModel reads the file, notes the input size its graph
 * fixes and keeps the network in a process-wide slot under a mutex. LearnedStage runs the tuning's
 * model through Map, LearnedMask cuts the resulting stage at a level from LearnedLevels, and
 * LearnedCertainty weighs an outline against that same stage. Built without OpenCV's dnn,
 * LoadModel returns null with an error, and the stage without a model is all zeros.
 */
#include "detect/learned.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <system_error>

#include "detect/regions.h"
#include "util/files.h"

#if OUTCROP_WITH_DNN
#include <opencv2/dnn.hpp>
#endif

namespace outcrop {

#if OUTCROP_WITH_DNN
// Wrapping the dnn type here keeps its header out of learned.h.
struct LearnedModel::Net {
  cv::dnn::Net net;
};
#else
struct LearnedModel::Net {};
#endif

// Defined here, where Net is complete, because the unique_ptr to it cannot be destroyed from the
// header's forward declaration.
LearnedModel::~LearnedModel() = default;

namespace {

// A protocol-buffer message read field by field, every length checked against what is left.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  // The next field: its number, its wire type, and its value (a varint's number, or the bytes
  // of a length-delimited field). False at the end or at bytes that are not a message.
  bool Next(uint64_t& number, int& type, uint64_t& value, std::string_view& bytes) {
    // A false return means both a clean end and broken bytes, so callers keep the fields read
    // before it.
    if (rest_.empty()) return false;
    uint64_t key = 0;
    if (!Varint(key)) return false;
    // The low three bits are the wire type and the rest the field number: a key of 0x3a (58) is
    // field 7, type 2.
    number = key >> 3;
    type = static_cast<int>(key & 7);
    switch (type) {
      case 0:
        return Varint(value);
      case 1:
        // Fixed-width fields are stepped over and leave value and bytes as an earlier field set
        // them, so callers must test type before using either.
        return Skip(8);
      case 5:
        return Skip(4);
      case 2: {
        uint64_t length = 0;
        // Compared as 64 bits before the cast to size_t, so a huge length is refused rather than
        // narrowed.
        if (!Varint(length) || length > rest_.size()) return false;
        bytes = rest_.substr(0, static_cast<size_t>(length));
        rest_.remove_prefix(static_cast<size_t>(length));
        return true;
      }
      default:
        return false;  // groups are not in ONNX files
    }
  }

 private:
  bool Varint(uint64_t& v) {
    v = 0;
    // Seven bits a byte, lowest first, and at most ten bytes; a longer run with the top bit still
    // set is refused.
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return false;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      v |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool Skip(size_t n) {
    if (n > rest_.size()) return false;
    rest_.remove_prefix(n);
    return true;
  }
  std::string_view rest_;
};

// The length-delimited fields numbered number in message, in their order.
std::vector<std::string_view> Messages(std::string_view message, uint64_t number) {
  // The views point into message, which must outlive them; nesting these calls copies no part of
  // the file.
  std::vector<std::string_view> found;
  Fields fields(message);
  uint64_t n = 0, value = 0;
  int type = 0;
  std::string_view bytes;
  while (fields.Next(n, type, value, bytes))
    if (n == number && type == 2) found.push_back(bytes);
  return found;
}

// The dimensions of a TensorShapeProto: each fixed one's value, 0 for a named or missing one.
std::vector<int64_t> Dimensions(std::string_view shape) {
  std::vector<int64_t> dims;
  for (std::string_view dim : Messages(shape, 1)) {  // TensorShapeProto.dim
    Fields fields(dim);
    uint64_t n = 0, value = 0;
    int type = 0;
    std::string_view bytes;
    int64_t size = 0;
    while (fields.Next(n, type, value, bytes))
      if (n == 1 && type == 0) size = static_cast<int64_t>(value);  // Dimension.dim_value
    // Pushed even when it is 0, so that height and width keep their positions in the shape.
    dims.push_back(size);
  }
  return dims;
}

}  // namespace

cv::Size OnnxInputSize(const std::string& bytes) {
  // ModelProto.graph (7) -> GraphProto.input (11) -> ValueInfoProto.type (2) ->
  // TypeProto.tensor_type (1) -> Tensor.shape (2).
  for (std::string_view graph : Messages(bytes, 7))
    for (std::string_view input : Messages(graph, 11))
      for (std::string_view type : Messages(input, 2))
        for (std::string_view tensor : Messages(type, 1))
          for (std::string_view shape : Messages(tensor, 2)) {
            std::vector<int64_t> dims = Dimensions(shape);
            // A shape of another rank is passed over, but the first with four dimensions settles
            // the answer, even when it leaves its size open.
            if (dims.size() != 4) continue;
            const int64_t h = dims[2], w = dims[3];
            if (h > 0 && w > 0 && h <= 8192 && w <= 8192)
              return {static_cast<int>(w), static_cast<int>(h)};
            return {};
          }
  return {};
}

namespace {

struct Kept {
  std::mutex mu;
  std::string path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type changed;
  std::shared_ptr<const LearnedModel> model;
};

Kept& Last() {
  static Kept kept;
  return kept;
}

}  // namespace

std::shared_ptr<const LearnedModel> LoadModel(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path at(path);
  const std::uintmax_t size = std::filesystem::file_size(at, ec);
  const auto changed =
      ec ? std::filesystem::file_time_type() : std::filesystem::last_write_time(at, ec);
  Kept& kept = Last();
  // Held through the whole load, so that two requests for one new file do not both read it.
  std::lock_guard lock(kept.mu);
  // Size and time were taken before the bytes are read: a file changed in between is kept under
  // its old stamp and loaded again next time.
  if (!ec && kept.model && kept.path == path && kept.size == size && kept.changed == changed)
    return kept.model;
#if OUTCROP_WITH_DNN
  std::optional<std::string> bytes = ReadRegularFile(path, kMaxModelBytes);
  if (!bytes) {
    error = "cannot read the model file (missing, not a regular file, or over 1 GiB)";
    return nullptr;
  }
  auto model = std::shared_ptr<LearnedModel>(new LearnedModel());
  model->net_ = std::make_unique<LearnedModel::Net>();
  try {
    model->net_->net = cv::dnn::readNetFromONNX(bytes->data(), bytes->size());
  } catch (const cv::Exception&) {
    // An exception and an empty network end in the same error below, and the model kept earlier
    // stays in place.
    model->net_->net = cv::dnn::Net();
  }
  if (model->net_->net.empty()) {
    error = "not a model OpenCV can read (an ONNX file is expected)";
    return nullptr;
  }
  model->fixed_ = OnnxInputSize(*bytes);
  kept.path = path;
  kept.size = size;
  kept.changed = changed;
  kept.model = model;
  return model;
#else
  (void)size;
  error = "this build has no learned detector (OpenCV without dnn)";
  return nullptr;
#endif
}

cv::Mat LearnedModel::Map(const cv::Mat& colour, const LearnedParams& p) const {
#if OUTCROP_WITH_DNN
  const int side = std::clamp(p.side, 32, 4096);
  // A size fixed by the graph overrides the tuning's side.
  const cv::Size input = fixed_.area() > 0 ? fixed_ : cv::Size(side, side);
  // (pixel * scale - mean) / deviation per channel, in red-green-blue order.
  cv::Mat rgb;
  cv::resize(colour, rgb, input, 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(rgb, CV_32FC3, p.scale);
  cv::subtract(rgb, cv::Scalar(p.mean_red, p.mean_green, p.mean_blue), rgb);
  cv::divide(rgb, cv::Scalar(p.std_red, p.std_green, p.std_blue), rgb);
  cv::Mat blob = cv::dnn::blobFromImage(rgb);
  cv::Mat out;
  {
    std::lock_guard lock(mu_);
    net_->net.setInput(blob);
    // Cloned under the lock, since the network may reuse its output memory on the next pass.
    out = net_->net.forward().clone();
  }
  if (out.dims < 2) CV_Error(cv::Error::StsBadSize, "the model gives no map");
  const int rows = out.size[out.dims - 2], cols = out.size[out.dims - 1];
  // A header over the first plane of out, without a copy.
  cv::Mat map(rows, cols, CV_32F, out.ptr<float>());
  double lo = 0, hi = 0;
  cv::minMaxLoc(map, &lo, &hi);
  cv::Mat likely = map.clone();
  // One value outside 0..1 makes the whole map count as scores: 0 becomes 0.5 and 2 becomes about
  // 0.88, or 225 in the stage.
  if (lo < 0 || hi > 1) {  // scores, not probabilities: the logistic function makes them so
    cv::exp(-likely, likely);
    likely = 1.0 / (1.0 + likely);
  }
  cv::Mat sized, stage;
  cv::resize(likely, sized, colour.size(), 0, 0, cv::INTER_LINEAR);
  sized.convertTo(stage, CV_8U, 255);
  return stage;
#else
  (void)colour;
  (void)p;
  return {};
#endif
}

void LearnedStage(const cv::Mat& colour, const Tuning& tuning, cv::Mat& stage) {
  if (!tuning.model) {
    stage = cv::Mat::zeros(colour.size(), CV_8U);
    return;
  }
  stage = tuning.model->Map(colour, tuning.learned);
}

void LearnedMask(const cv::Mat& stage, const Threshold& t, const Tuning& tuning, cv::Mat& mask) {
  FilledRegions(stage, t, tuning.learned.close_per_side, mask);
}

double LearnedCertainty(const cv::Mat& stage, const std::vector<cv::Point>& outline,
                        const LearnedParams& p) {
  if (stage.empty() || outline.empty()) return 0;
  cv::Mat inside = cv::Mat::zeros(stage.size(), CV_8UC1);
  const std::vector<std::vector<cv::Point>> fill{outline};
  cv::drawContours(inside, fill, 0, cv::Scalar(kFullValue), cv::FILLED);
  // Zero when the outline lies wholly off the map, which would otherwise divide by zero below.
  const double area = cv::countNonZero(inside);
  if (area <= 0) return 0;
  const double mean = cv::mean(stage, inside)[0] / kFullValue;
  const double low = p.unsure * kFullValue, high = (1 - p.unsure) * kFullValue;
  // Unsure pixels are counted over the whole map, not just inside the outline, so the share can
  // pass 1 and is capped. With an area of 1000, a mean of 0.9 and 200 unsure pixels, the certainty
  // is 0.9 * 0.8 = 0.72.
  const double unsure = cv::countNonZero((stage > low) & (stage < high)) / area;
  return std::clamp(mean * (1 - std::min(1.0, unsure)), 0.0, 1.0);
}

std::vector<Threshold> LearnedLevels(const Tuning& tuning) {
  return {{static_cast<float>(tuning.learned.level), kFullValue, cv::THRESH_BINARY}};
}

}  // namespace outcrop
