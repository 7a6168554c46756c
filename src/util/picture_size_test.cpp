#include "util/picture_size.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/test_http.h"
#include "util/picture.h"

namespace outcrop {
namespace {

std::string Encoded(const char* ext, cv::Size size) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(ext, cv::Mat(size, CV_8UC3, cv::Scalar(10, 200, 30)), bytes));
  return std::string(bytes.begin(), bytes.end());
}

void PutBigEndian16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void PutBigEndian32(std::string& s, size_t at, uint32_t v) {
  PutBigEndian16(s, at, v >> 16);
  PutBigEndian16(s, at + 2, v & 0xffff);
}
void PutLittleEndian32(std::string& s, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
}

// A 7 x 5 picture in a format the image library decodes too.
std::string Ppm() { return "P6\n7 5\n255\n" + std::string(7 * 5 * 3, '\x40'); }

// The offset of the first frame header's length field in a JPEG from the encoder.
size_t SofAt(const std::string& jpeg) { return jpeg.find("\xff\xc0") + 2; }

// A small real picture whose header is patched to claim width x height.
std::string Claiming(const char* ext, uint32_t width, uint32_t height) {
  std::string file = Encoded(ext, {7, 5});
  if (std::string(ext) == ".png") {
    PutBigEndian32(file, 16, width);
    PutBigEndian32(file, 20, height);
  } else if (std::string(ext) == ".jpg") {
    PutBigEndian16(file, SofAt(file) + 3, height);
    PutBigEndian16(file, SofAt(file) + 5, width);
  } else {
    PutLittleEndian32(file, 18, static_cast<int32_t>(width));
    PutLittleEndian32(file, 22, static_cast<int32_t>(height));
  }
  return file;
}

// A JPEG with segments the walk must step over before its frame header: an application segment
// holding bytes that look like a frame header, and fill bytes before the next marker.
std::string JpegWithDecoys() {
  std::string file = Encoded(".jpg", {7, 5});
  std::string app =
      std::string("\xff\xe5\x00\x0b", 4) + std::string("\xff\xc0\x00\x11\x08\x75\x30\x75\x30", 9);
  return file.substr(0, 2) + app + "\xff\xff" + file.substr(2);
}

TEST(ClaimedPictureSize, ReadsTheHeaderOfEachFormat) {
  std::string top_down = Encoded(".bmp", {7, 5});
  PutLittleEndian32(top_down, 22, -5);
  std::string core_bmp = "BM" + std::string(12, '\0') + std::string("\x0c\0\0\0\x07\0\x05\0", 8);
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::pair<uint64_t, uint64_t>> want;
  } cases[] = {
      {"png", Encoded(".png", {7, 5}), std::pair{7, 5}},
      {"jpeg", Encoded(".jpg", {7, 5}), std::pair{7, 5}},
      {"bmp", Encoded(".bmp", {7, 5}), std::pair{7, 5}},
      {"bmp, rows from the top", top_down, std::pair{7, 5}},
      {"bmp, core header", core_bmp, std::pair{7, 5}},
      {"jpeg past decoy segments", JpegWithDecoys(), std::pair{7, 5}},
      {"png 30000 x 30000", Claiming(".png", 30000, 30000), std::pair{30000, 30000}},
      {"jpeg 30000 x 30000", Claiming(".jpg", 30000, 30000), std::pair{30000, 30000}},
      {"bmp 30000 x 30000", Claiming(".bmp", 30000, 30000), std::pair{30000, 30000}},
      {"png cut in its header", Encoded(".png", {7, 5}).substr(0, 20), std::nullopt},
      {"jpeg cut before its frame", Encoded(".jpg", {7, 5}).substr(0, 20), std::nullopt},
      {"bmp cut in its header", Encoded(".bmp", {7, 5}).substr(0, 20), std::nullopt},
      {"jpeg with scan data before any frame", std::string("\xff\xd8\xff\xda\x00\x02", 6),
       std::nullopt},
      {"portable pixmap", Ppm(), std::nullopt},
      {"text", "not a picture", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ClaimedPictureSize(c.file);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->first) << c.what;
    EXPECT_EQ(got->height, c.want->second) << c.what;
  }
}

// The limit is what the decoder sees: a picture just within it decodes, one claiming more pixels
// is no image before the decoder is asked (a file of a few hundred bytes that would take
// gigabytes). The 30000 x 30000 files are the decoding test: if they were decoded this would take
// many gigabytes and tens of seconds.
TEST(ClaimedPictureSize, PicturesOverTheLimitAreNoImageAnywhere) {
  testing::TempWorkDir dir;
  for (const char* ext : {".png", ".jpg", ".bmp"}) {
    std::string bomb = Claiming(ext, 30000, 30000);
    EXPECT_FALSE(WithinPixelLimit(bomb)) << ext;
    EXPECT_FALSE(WithinPixelLimit(Claiming(ext, 20000, 10001))) << ext;
    EXPECT_TRUE(WithinPixelLimit(Claiming(ext, 20000, 10000))) << ext;
    EXPECT_TRUE(DecodeImage(bomb, cv::IMREAD_COLOR).empty()) << ext;
    std::string name = std::string("bomb") + ext;
    testing::WriteFile(name, bomb);
    EXPECT_TRUE(ReadImage(name, cv::IMREAD_COLOR).empty()) << ext;
    EXPECT_EQ(DecodeImage(Encoded(ext, {7, 5}), cv::IMREAD_COLOR).size(), cv::Size(7, 5)) << ext;
  }
  EXPECT_EQ(DecodePicture(Claiming(".png", 30000, 30000)), std::nullopt);
  EXPECT_EQ(DecodePicture(Claiming(".jpg", 30000, 30000)), std::nullopt);
  // Formats beyond the three carry headers this system does not read: none is a picture here.
  ASSERT_FALSE(cv::imdecode(cv::Mat(1, static_cast<int>(Ppm().size()), CV_8U, Ppm().data()),
                            cv::IMREAD_COLOR)
                   .empty());
  EXPECT_TRUE(DecodeImage(Ppm(), cv::IMREAD_COLOR).empty());
}

}  // namespace
}  // namespace outcrop

namespace outcrop {
namespace {

// A TIFF's first directory, written by hand in either byte order: size, 16 bits of 3 samples, LZW,
// 300 pixels per inch.
std::string Tiff(bool little) {
  std::string t;
  auto u16 = [&](uint32_t v) {
    if (little) t += {static_cast<char>(v), static_cast<char>(v >> 8)};
    else t += {static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto u32 = [&](uint32_t v) {
    if (little) u16(v & 0xffff), u16(v >> 16);
    else u16(v >> 16), u16(v & 0xffff);
  };
  t += little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  u32(8);
  const uint32_t entries = 8, rational = 8 + 2 + entries * 12 + 4, bits = rational + 16;
  u16(entries);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t n, uint32_t value) {
    u16(tag), u16(type), u32(n);
    if (type == 3 && n == 1) u16(value), u16(0);
    else u32(value);
  };
  entry(256, 4, 1, 4000);
  entry(257, 3, 1, 3000);
  entry(258, 3, 3, bits);
  entry(259, 3, 1, 5);
  entry(277, 3, 1, 3);
  entry(282, 5, 1, rational);
  entry(283, 5, 1, rational + 8);
  entry(296, 3, 1, 2);
  u32(0);
  u32(300), u32(1), u32(600), u32(2);
  u16(16), u16(16), u16(16);
  return t;
}

// Both byte orders read alike; a directory cut off or pointing outside the file is no TIFF, and no
// prefix of one is read past its end. A WebP's three kinds of header give its size and coding.
TEST(TiffAndWebpFacts, ReadTheHeadersAndNothingBeyondTheFile) {
  for (bool little : {true, false}) {
    const std::string tiff = Tiff(little);
    std::optional<TiffFacts> f = ReadTiffFacts(tiff);
    ASSERT_TRUE(f) << little;
    EXPECT_EQ(f->size.width, 4000u);
    EXPECT_EQ(f->size.height, 3000u);
    EXPECT_EQ(f->bits, 16);
    EXPECT_EQ(f->samples, 3);
    EXPECT_EQ(f->compression, 5);
    EXPECT_EQ(f->resolution_unit, 2);
    EXPECT_DOUBLE_EQ(f->x_resolution, 300);
    EXPECT_DOUBLE_EQ(f->y_resolution, 300);
    for (size_t n = 0; n < 8 + 2 + 8 * 12; ++n) EXPECT_FALSE(ReadTiffFacts(tiff.substr(0, n))) << n;
    std::string away = tiff;
    away[little ? 4 : 7] = static_cast<char>(0xf0);  // the directory far past the end
    EXPECT_FALSE(ReadTiffFacts(away));
  }
  EXPECT_FALSE(ReadTiffFacts("\x89PNG\r\n\x1a\n and more"));

  std::string vp8l = std::string("RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2f", 21);
  const uint32_t bits = (640 - 1) | (480 - 1) << 14;
  for (int i = 0; i < 4; ++i) vp8l += static_cast<char>(bits >> (8 * i));
  vp8l += std::string(8, '\0');
  std::optional<WebpFacts> w = ReadWebpFacts(vp8l);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size.width, 640u);
  EXPECT_EQ(w->size.height, 480u);
  EXPECT_TRUE(w->lossless);
  std::string vp8 = std::string("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\x9d\x01\x2a", 26);
  vp8 += {static_cast<char>(0x80), 0x02, static_cast<char>(0xe0), 0x01};  // 640 x 480
  vp8 += std::string(4, '\0');
  w = ReadWebpFacts(vp8);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size.width, 640u);
  EXPECT_EQ(w->size.height, 480u);
  EXPECT_FALSE(w->lossless);
  for (size_t n = 0; n < vp8.size() - 4; ++n) EXPECT_FALSE(ReadWebpFacts(vp8.substr(0, n))) << n;
}

}  // namespace
}  // namespace outcrop
