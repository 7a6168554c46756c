#include "util/picture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/base64.h"
#include "util/console.h"
#include "util/files.h"
#include "util/picture_size.h"
#include "util/thread_annotations.h"

namespace outcrop {
namespace {

constexpr int kJpegQuality = 75;
constexpr int kMaxJpegSide = 65535;

// Composites straight RGBA over black into the blue-green-red order the encoder takes.
cv::Mat RgbaOverBlack(const cv::Mat& rgba) {
  cv::Mat bgr(rgba.rows, rgba.cols, CV_8UC3);
  for (int y = 0; y < rgba.rows; ++y) {
    const uchar* s = rgba.ptr<uchar>(y);
    uchar* d = bgr.ptr<uchar>(y);
    for (int x = 0; x < rgba.cols; ++x, s += 4, d += 3) {
      unsigned a = s[3];
      d[0] = static_cast<uchar>((s[2] * a + 127) / 255);
      d[1] = static_cast<uchar>((s[1] * a + 127) / 255);
      d[2] = static_cast<uchar>((s[0] * a + 127) / 255);
    }
  }
  return bgr;
}

// 16-bit samples keep their high byte.
cv::Mat HighByte(const cv::Mat& m) {
  if (m.depth() == CV_8U) return m;
  cv::Mat out(m.rows, m.cols, CV_MAKETYPE(CV_8U, m.channels()));
  for (int y = 0; y < m.rows; ++y) {
    const uint16_t* s = m.ptr<uint16_t>(y);
    uchar* d = out.ptr<uchar>(y);
    for (int x = 0; x < m.cols * m.channels(); ++x) d[x] = static_cast<uchar>(s[x] >> 8);
  }
  return out;
}

uint32_t BigEndian32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A PNG is gray when its header says grayscale of at most 8 bits and no tRNS chunk comes before
// the image data.
bool IsPlainGrayPng(const std::string& file) {
  if (file.size() < 33) return false;
  int bit_depth = static_cast<unsigned char>(file[24]);
  int colour_type = static_cast<unsigned char>(file[25]);
  if (colour_type != 0 || bit_depth > 8) return false;
  for (size_t at = 8; at + 8 <= file.size();) {
    uint32_t length = BigEndian32(file, at);
    std::string_view type(file.data() + at + 4, 4);
    if (type == "tRNS") return false;
    if (type == "IDAT" || type == "IEND") break;
    at += 12 + static_cast<size_t>(length);
  }
  return true;
}

// The colour key of a grayscale PNG (its tRNS chunk), on the scale of the samples the decoder
// gives: depths below 8 come out stretched to 8 bits, 8 and 16 as they are.
std::optional<int> GrayPngKey(const std::string& file) {
  if (file.size() < 33 || file[25] != 0) return std::nullopt;
  int depth = static_cast<unsigned char>(file[24]);
  for (size_t at = 8; at + 10 <= file.size();) {
    uint32_t length = BigEndian32(file, at);
    std::string_view type(file.data() + at + 4, 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "tRNS" && length >= 2) {
      int key = static_cast<unsigned char>(file[at + 8]) << 8 | static_cast<unsigned char>(file[at + 9]);
      return depth < 8 ? key * 255 / ((1 << depth) - 1) : key;
    }
    at += 12 + static_cast<size_t>(length);
  }
  return std::nullopt;
}

// The decoder drops a grayscale PNG's colour key, so the pixels it names are made transparent
// here, as the key asks.
std::optional<PreviewImage> KeyedGrayToPicture(const cv::Mat& decoded, int key) {
  cv::Mat transparent = decoded == key;
  cv::Mat bgra;
  cv::cvtColor(HighByte(decoded), bgra, cv::COLOR_GRAY2BGRA);
  std::vector<cv::Mat> channels;
  cv::split(bgra, channels);
  channels[3].setTo(0, transparent);
  cv::merge(channels, bgra);
  return Mat2Image(bgra);
}

std::optional<PreviewImage> DecodedToPicture(const cv::Mat& decoded, bool gray) {
  if (decoded.empty()) return std::nullopt;
  cv::Mat m = HighByte(decoded);
  if (gray && m.channels() == 1) return Mat2Image(m);
  cv::Mat colour;
  switch (m.channels()) {
    case 1: cv::cvtColor(m, colour, cv::COLOR_GRAY2BGR); break;
    case 3: colour = m; break;
    case 4: colour = m; break;
    default: return std::nullopt;
  }
  return Mat2Image(colour);
}

// A warm buffer that once held a much larger picture gives that memory back.
void ShrinkIfOversized(std::vector<uchar>& buffer) {
  constexpr size_t kSlack = 1 << 20;
  if (buffer.capacity() > 4 * buffer.size() + kSlack) std::vector<uchar>().swap(buffer);
}

// Encoder buffers kept warm from one preview to the next, a few, for connections that encode at
// the same time. Not one buffer per thread: the MinGW runtime of the Windows build frees a
// thread's own objects before it runs their destructors as the thread ends, so a vector held per
// thread was freed out of memory that another allocation may have had by then, and connection
// threads come and go.
class WarmBuffers {
 public:
  std::vector<uchar> Take() {
    MutexLock lock(mu_);
    if (kept_.empty()) return {};
    std::vector<uchar> buffer = std::move(kept_.back());
    kept_.pop_back();
    return buffer;
  }
  void Give(std::vector<uchar>&& buffer) {
    if (buffer.capacity() == 0) return;
    MutexLock lock(mu_);
    if (kept_.size() < kKept) kept_.push_back(std::move(buffer));
  }

 private:
  static constexpr size_t kKept = 4;
  Mutex mu_;
  std::vector<std::vector<uchar>> kept_ GUARDED_BY(mu_);
};

WarmBuffers& EncoderBuffers() {
  // Never destroyed: a connection may still be encoding while the program ends.
  static WarmBuffers* buffers = new WarmBuffers;
  return *buffers;
}

// The decoder reads a JPEG held in memory only as far as its bytes go and leaves the rows after a
// cut unwritten (whatever the memory held before). Reading from a file, it ends the data with an
// end-of-image marker instead, so the missing rows come out a flat gray; a JPEG cut short is given
// that marker here, and decodes the same from memory as from its file.
std::string_view CloseJpeg(std::string_view file, std::string& closed) {
  static constexpr std::string_view kEnd("\xff\xd9", 2);
  if (!file.starts_with("\xff\xd8") || file.ends_with(kEnd)) return file;
  closed.reserve(file.size() + kEnd.size());
  closed.assign(file).append(kEnd);
  return closed;
}

// PNG and BMP headers sit at fixed places near the start; a JPEG's frame header can come after any
// amount of other data, so a JPEG is checked in full.
constexpr size_t kHeadBytes = 64;
bool HeaderAtStart(std::string_view head) {
  return head.starts_with("BM") || head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace

int PreviewImage::BytesPerPixel() const {
  switch (layout) {
    case PixelLayout::kGray: return 1;
    case PixelLayout::kRGBA: return 4;
    case PixelLayout::kBGR: return 3;
  }
  return 0;
}

std::optional<PreviewImage> Mat2Image(const cv::Mat& mat) {
  if (mat.empty() || mat.dims != 2) return std::nullopt;
  PreviewImage p;
  p.width = mat.cols;
  p.height = mat.rows;
  switch (mat.type()) {
    case CV_8UC1:
      if (!mat.isContinuous()) return std::nullopt;
      p.layout = PixelLayout::kGray;
      p.pixels = mat.clone();
      break;
    case CV_8UC3:
      p.layout = PixelLayout::kBGR;
      p.pixels = mat.clone();
      break;
    case CV_8UC4:
      p.layout = PixelLayout::kRGBA;
      cv::cvtColor(mat, p.pixels, cv::COLOR_BGRA2RGBA);
      break;
    default:
      return std::nullopt;
  }
  return p;
}

bool EncodeJpegTo(const PreviewImage& picture, std::vector<uchar>& out) {
  if (picture.width > kMaxJpegSide || picture.height > kMaxJpegSide || picture.pixels.empty())
    return false;
  cv::Mat source = picture.layout == PixelLayout::kRGBA ? RgbaOverBlack(picture.pixels) : picture.pixels;
  try {
    return cv::imencode(".jpg", source, out, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
  } catch (const cv::Exception&) {
    return false;
  }
}

std::optional<std::string> EncodeJpeg(const PreviewImage& picture) {
  std::vector<uchar> bytes;
  if (!EncodeJpegTo(picture, bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> Image2Base64(const PreviewImage& picture) {
  std::vector<uchar> jpeg = EncoderBuffers().Take();
  std::optional<std::string> text;
  if (EncodeJpegTo(picture, jpeg)) {
    text.emplace();
    Base64EncodeTo(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()),
                   *text);
  }
  ShrinkIfOversized(jpeg);
  EncoderBuffers().Give(std::move(jpeg));
  return text;
}

void PixelPool::NewPicture(int rows, int cols) {
  if (rows == rows_ && cols == cols_) return;
  kept_.clear();  // buffers of the old picture would only hold memory from now on
  rows_ = rows;
  cols_ = cols;
}

cv::Mat PixelPool::Take(int rows, int cols, int type) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->rows == rows && it->cols == cols && it->type() == type) {
      cv::Mat m = std::move(*it);
      kept_.erase(it);
      return m;
    }
  }
  return cv::Mat(rows, cols, type);
}

void PixelPool::Give(cv::Mat&& m) {
  if (m.empty() || !m.u || m.u->refcount != 1 || !m.isContinuous()) return;
  if (static_cast<int64_t>(m.rows) * m.cols > static_cast<int64_t>(rows_) * cols_) return;
  if (kept_.size() == kCapacity) kept_.erase(kept_.begin());
  kept_.push_back(std::move(m));
}

void StorePreview(std::optional<PreviewImage>& slot, const cv::Mat& mat, PixelPool& pool) {
  bool plain_copy = mat.dims == 2 && !mat.empty() &&
                    (mat.type() == CV_8UC3 || (mat.type() == CV_8UC1 && mat.isContinuous()));
  if (slot) pool.Give(std::move(slot->pixels));
  if (!plain_copy) {
    slot = Mat2Image(mat);
    return;
  }
  cv::Mat pixels = pool.Take(mat.rows, mat.cols, mat.type());
  mat.copyTo(pixels);
  auto layout = mat.type() == CV_8UC1 ? PixelLayout::kGray : PixelLayout::kBGR;
  slot = PreviewImage{mat.cols, mat.rows, layout, std::move(pixels)};
}

cv::Mat CanvasFrom(const cv::Mat& mat, PixelPool& pool) {
  cv::Mat canvas = pool.Take(mat.rows, mat.cols, mat.type());
  mat.copyTo(canvas);
  return canvas;
}

bool HandsToDicomReader(std::string_view head) {
  if (head.size() < 132 || head.substr(128, 4) != "DICM") return false;
  return !head.starts_with("\x89PNG\r\n\x1a\n") && !head.starts_with("\xff\xd8\xff") &&
         !head.starts_with("BM");
}

cv::Mat DecodeImage(std::string_view file, int flags) {
  if (HandsToDicomReader(file) || !WithinPixelLimit(file)) return cv::Mat();
  std::string closed;
  file = CloseJpeg(file, closed);
  try {
    return cv::imdecode(
        cv::Mat(1, static_cast<int>(file.size()), CV_8U, const_cast<char*>(file.data())), flags);
  } catch (const cv::Exception&) {
    return cv::Mat();  // a header the decoder's own checks refuse
  }
}

cv::Mat ReadImage(const std::string& path, int flags) {
  // A PNG or BMP is checked by its first bytes and decoded straight from the file, so its bytes,
  // as large as the decoded picture for a BMP, are not held in memory beside the picture while
  // the batch reads the next file ahead.
  if (std::optional<HeldFile> held = HeldFile::Open(path, kMaxPictureFileBytes)) {
    std::string head = held->Head(kHeadBytes);
    if (HeaderAtStart(head)) {
      if (!WithinPixelLimit(head)) return cv::Mat();
      try {
        return cv::imread(held->Name(), flags);
      } catch (const cv::Exception&) {
        return cv::Mat();
      }
    }
  }
  std::optional<std::string> file = ReadRegularFile(path, kMaxPictureFileBytes);
  return file ? DecodeImage(*file, flags) : cv::Mat();
}

std::string PictureFormat(std::string_view file) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (file.starts_with(kPng)) return "png";
  if (file.size() >= 2 && file[0] == '\xff' && file[1] == '\xd8') return "jpeg";
  return "";
}

std::optional<PreviewImage> DecodePicture(const std::string& file) {
  std::string format = PictureFormat(file);
  if (format.empty()) return std::nullopt;
  cv::Mat decoded = DecodeImage(file, cv::IMREAD_UNCHANGED);
  if (format == "png" && !decoded.empty() && decoded.channels() == 1)
    if (auto key = GrayPngKey(file)) return KeyedGrayToPicture(decoded, *key);
  bool gray = format == "png" ? IsPlainGrayPng(file) : decoded.channels() == 1;
  return DecodedToPicture(decoded, gray);
}

std::optional<PreviewImage> OpenImg(const std::string& path) {
  std::string file = ReadRegularFile(path, kMaxPictureFileBytes).value_or("");
  WriteOut(PictureFormat(file) + "\n");
  return DecodePicture(file);
}

}  // namespace outcrop
