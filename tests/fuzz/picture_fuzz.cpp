// The demo-picture reader on arbitrary bytes: recognising PNG or JPEG by signature and decoding.
// A picture it gives must be well formed, and must survive the preview encoder: the JPEG decodes
// again to the same size, one component for gray and three for colour.
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "check.h"
#include "util/picture.h"

namespace {

using outcrop::testing::Check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Decoders allocate what a header claims; a few million pixels are plenty to reach every path
  // of ours, where the library's default would let one input ask for gigabytes.
  setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "4194304", 1);
  cv::setNumThreads(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  std::string format = outcrop::PictureFormat(file);
  auto picture = outcrop::DecodePicture(file);
  if (!picture) return 0;
  Check(!format.empty(), "only a recognised format decodes");
  const auto& p = *picture;
  Check(p.width > 0 && p.height > 0, "a decoded picture has pixels");
  Check(p.pixels.cols == p.width && p.pixels.rows == p.height && p.pixels.isContinuous(),
        "the pixels are packed rows of the picture's size");
  Check(p.pixels.elemSize() == static_cast<size_t>(p.BytesPerPixel()),
        "the layout fits the pixels");

  auto jpeg = outcrop::EncodeJpeg(p);
  const bool fits = p.width <= 65535 && p.height <= 65535;  // the JPEG format's own limit
  Check(jpeg.has_value() == fits, "a picture encodes exactly when JPEG can hold its size");
  if (!jpeg) return 0;
  std::vector<uchar> bytes(jpeg->begin(), jpeg->end());
  cv::Mat back = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  Check(back.cols == p.width && back.rows == p.height, "the preview keeps the size");
  Check(back.channels() == (p.layout == outcrop::PixelLayout::kGray ? 1 : 3),
        "gray previews have one component, colour three");
  return 0;
}
