// Previews: an OpenCV matrix turned into an in-memory picture, that picture encoded as a
// quality-75 baseline JPEG and then as one line of base64 for the page, and the demo picture
// read from a PNG or JPEG file.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outcrop {

enum class PixelLayout {
  kGray,  // one byte a pixel
  kRGBA,  // red, green, blue, straight alpha
  // Opaque colour kept in OpenCV's blue-green-red order. It encodes exactly as RGBA with alpha 255
  // would, without the detour through four channels.
  kBGR,
};

struct PreviewImage {
  int width = 0;
  int height = 0;
  PixelLayout layout = PixelLayout::kGray;
  cv::Mat pixels;  // CV_8UC1, CV_8UC4 or CV_8UC3; rows packed tightly, except a region of a
                   // picture that nothing writes into (the crop step's)

  int BytesPerPixel() const;
};

// Copies a CV_8UC1 (continuous), CV_8UC3 or CV_8UC4 matrix into a picture; nullopt for any other
// type, for a one-channel matrix whose rows are not back to back, and for a matrix without pixels.
std::optional<PreviewImage> Mat2Image(const cv::Mat& mat);

// A few pixel buffers that previews gave up, kept warm for the next preview of the same size and
// type: a fresh buffer of a large picture costs more in page faults than copying into it. The pool
// serves one picture at a time: the full-size buffers of its steps and the smaller one of its
// cut-out. When a picture of another size comes, NewPicture lets go of what was kept for the old
// one, and a buffer larger than the picture is never kept, so the pool shrinks with the picture.
class PixelPool {
 public:
  // The picture that the buffers are for from now on; buffers of any other picture size go.
  void NewPicture(int rows, int cols);
  // A buffer of that size and type, from the pool when one fits, else new.
  cv::Mat Take(int rows, int cols, int type);
  // Keeps m's buffer when nothing else shares it and it is no larger than the picture; the oldest
  // kept buffer goes when the pool is full.
  void Give(cv::Mat&& m);
  // How many buffers are kept.
  size_t Kept() const { return kept_.size(); }

 private:
  static constexpr size_t kCapacity = 4;
  std::vector<cv::Mat> kept_;
  int rows_ = 0, cols_ = 0;  // the picture's size; none before the first NewPicture
};

// Makes mat's picture the one in slot, as Mat2Image would, copying into a pooled buffer; the
// slot's previous pixels go back to the pool.
void StorePreview(std::optional<PreviewImage>& slot, const cv::Mat& mat, PixelPool& pool);

// A copy of mat to draw on, in a pooled buffer.
cv::Mat CanvasFrom(const cv::Mat& mat, PixelPool& pool);

// The preview body: base64 of the picture's JPEG. nullopt when the encoder refuses the picture.
std::optional<std::string> Image2Base64(const PreviewImage& picture);

// The picture's JPEG bytes (quality 75; gray gives one component, colour three at 4:2:0, RGBA is
// composited over black first). nullopt when the encoder refuses the picture.
std::optional<std::string> EncodeJpeg(const PreviewImage& picture);
// The same into out, whose capacity is kept; false when the encoder refuses the picture.
bool EncodeJpegTo(const PreviewImage& picture, std::vector<uchar>& out);

// Reads a PNG or JPEG file, recognised by its first bytes and within the pixel limit, into a
// picture (a file that is not regular reads as no bytes): gray for grayscale
// samples of at most 8 bits without transparency, colour otherwise. Prints the format name ("png",
// "jpeg" or nothing) and a line end on standard output on every call.
std::optional<PreviewImage> OpenImg(const std::string& path);

// True when a file starting with these bytes would go to the image library's DICOM reader: "DICM"
// at offset 128 and no PNG, JPEG or BMP signature in front, which would claim it first. That reader
// ends the whole process (a failed assertion) on a damaged file, and no format this system reads
// looks like that, so every decode here treats such content as no image.
bool HandsToDicomReader(std::string_view head);
// cv::imdecode for the formats this system reads: anything but a PNG, JPEG or BMP whose header
// claims at most kMaxPicturePixels is no image, and so is content bound for the DICOM reader and
// content the decoder refuses by throwing instead of returning no image.
cv::Mat DecodeImage(std::string_view file, int flags);
// DecodeImage of the regular file at path (ReadRegularFile): a folder, a pipe or a device is no
// image either, and reading one never waits. Where the platform allows, a PNG or BMP is checked by
// its header and then decoded from the file itself rather than from a copy of its bytes.
cv::Mat ReadImage(const std::string& path, int flags);

// The format a picture file's first bytes name: "png", "jpeg", or "" for anything else.
std::string PictureFormat(std::string_view file);
// Decodes the bytes of a PNG or JPEG file as OpenImg does, without printing.
std::optional<PreviewImage> DecodePicture(const std::string& file);

}  // namespace outcrop
