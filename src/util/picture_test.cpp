#include "util/picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/jpeg_info.h"
#include "support/preview.h"
#include "support/test_http.h"
#include "util/base64.h"

namespace outcrop {
namespace {

using testing::ParseJpeg;

// Returns the pixels as one string without row padding, so two matrices with different strides
// compare equal when their pixels do. A region is cloned first because its rows have gaps between
// them in the parent's memory.
std::string Bytes(const cv::Mat& m) {
  cv::Mat c = m.isContinuous() ? m : m.clone();
  return std::string(reinterpret_cast<const char*>(c.data), c.total() * c.elemSize());
}

// Distinct values in every row and column, so a shift or skew shows.
cv::Mat Pattern(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  // Writes one byte per channel, so the type must have 8-bit samples. Sums wrap at 256: row 5,
  // column 4, channel 2 gives 155 + 28 + 100 = 283, stored as 27.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int ch = 0; ch < m.channels(); ++ch)
        m.ptr<uchar>(y)[x * m.channels() + ch] = static_cast<uchar>(y * 31 + x * 7 + ch * 50);
  return m;
}

TEST(Mat2Image, CopiesAGrayMatrixRowByRow) {
  cv::Mat gray = Pattern(5, 7, CV_8UC1);
  auto picture = Mat2Image(gray);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->layout, PixelLayout::kGray);
  EXPECT_EQ(picture->width, 7);
  EXPECT_EQ(picture->height, 5);
  EXPECT_EQ(Bytes(picture->pixels), Bytes(gray));
}

TEST(Mat2Image, ColourRegionOffColumnZeroConvertsWithoutSkew) {
  cv::Mat parent = Pattern(20, 30, CV_8UC3);
  // The region is 11 pixels wide, 33 bytes a row, while the parent's rows are 90 bytes apart. Code
  // that took the bytes as one run would drift into neighbouring pixels from the second row on.
  cv::Mat region(parent, cv::Rect(3, 2, 11, 9));
  ASSERT_FALSE(region.isContinuous());
  auto picture = Mat2Image(region);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 11);
  EXPECT_EQ(picture->height, 9);
  EXPECT_TRUE(picture->pixels.isContinuous());
  // Equal bytes also mean that colour keeps OpenCV's blue, green, red order; channels are swapped
  // just for four-channel input.
  EXPECT_EQ(Bytes(picture->pixels), Bytes(region.clone()));
}

TEST(Mat2Image, FourChannelRegionBecomesRgbaWithAlphaKept) {
  cv::Mat parent = Pattern(12, 16, CV_8UC4);
  cv::Mat region(parent, cv::Rect(5, 1, 6, 4));
  auto picture = Mat2Image(region);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->layout, PixelLayout::kRGBA);
  ASSERT_EQ(picture->pixels.type(), CV_8UC4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      // Traced for the region's first pixel, parent row 1, column 5: 31 + 35 = 66, so BGRA is 66,
      // 116, 166, 216 and the picture must hold 166, 116, 66, 216.
      cv::Vec4b bgra = region.at<cv::Vec4b>(y, x), rgba = picture->pixels.at<cv::Vec4b>(y, x);
      EXPECT_EQ(rgba, cv::Vec4b(bgra[2], bgra[1], bgra[0], bgra[3])) << x << "," << y;
    }
  }
}

TEST(Mat2Image, OwnsItsPixels) {
  cv::Mat gray = Pattern(4, 4, CV_8UC1);
  cv::Mat colour = Pattern(4, 4, CV_8UC3);
  // Snapshots are needed because assigning a cv::Mat shares its buffer. The setTo calls below
  // write into the sources in place, so a picture that merely referred to them would change too.
  std::string gray_before = Bytes(gray), colour_before = Bytes(colour);
  auto g = Mat2Image(gray);
  auto c = Mat2Image(colour);
  ASSERT_TRUE(g && c);
  gray.setTo(0);
  colour.setTo(cv::Scalar(1, 2, 3));
  EXPECT_EQ(Bytes(g->pixels), gray_before);
  EXPECT_EQ(Bytes(c->pixels), colour_before);
}

TEST(Mat2Image, RefusesAOneChannelMatrixWhoseRowsAreNotBackToBack) {
  cv::Mat parent = Pattern(10, 10, CV_8UC1);
  // Each row uses 5 bytes but the next starts 10 bytes later. A colour region with such gaps is
  // converted, so this refusal is particular to one channel.
  EXPECT_EQ(Mat2Image(cv::Mat(parent, cv::Rect(2, 0, 5, 5))), std::nullopt);
  // Whole rows of a parent lie back to back, so that region is taken.
  cv::Mat rows(parent, cv::Rect(0, 3, 10, 4));
  auto picture = Mat2Image(rows);
  ASSERT_TRUE(picture);
  EXPECT_EQ(Bytes(picture->pixels), Bytes(rows));
}

TEST(Mat2Image, GivesNoPictureForOtherTypesOrNoPixels) {
  // Neither the channel count nor the sample size is enough alone: CV_16UC3 has an accepted count
  // and CV_8SC1 an accepted size, yet both are refused.
  for (int type : {CV_16UC1, CV_32FC1, CV_8UC2, CV_16UC3, CV_8SC1, CV_64FC4}) {
    EXPECT_EQ(Mat2Image(cv::Mat(4, 4, type, cv::Scalar::all(1))), std::nullopt) << type;
  }
  EXPECT_EQ(Mat2Image(cv::Mat()), std::nullopt);
  // The type is one that converts; having no rows is what rules it out.
  EXPECT_EQ(Mat2Image(cv::Mat(0, 5, CV_8UC3)), std::nullopt);
}

struct EncodeCase {
  const char* name;
  cv::Mat mat;
  // Components expected in the JPEG, not channels in the matrix: RGBA has four channels but yields
  // three components, since alpha is not stored.
  int components;
};

// Throws instead of returning an empty optional, so a fixture that fails to convert fails its test
// and is not mistaken for a refusal by the encoder.
PreviewImage Picture(const cv::Mat& m) {
  auto p = Mat2Image(m);
  if (!p) throw std::runtime_error("fixture did not convert");
  return *p;
}

// Every kind of preview: a baseline, 8-bit, one-scan JPEG of the picture's size, gray as one
// component, colour as Y 2x2 with Cb and Cr 1x1, Annex K tables at quality 75.
TEST(EncodeJpeg, WritesBaselineJpegWithTheFixedSettings) {
  // The sides are not multiples of the 8 or 16 pixel coding blocks, so a header giving the padded
  // size instead of the true one would be caught. The 1x1 cases take this to the extreme.
  const EncodeCase cases[] = {
      {"gray", Pattern(30, 41, CV_8UC1), 1},
      {"colour", Pattern(30, 41, CV_8UC3), 3},
      {"rgba", Pattern(17, 9, CV_8UC4), 3},
      {"gray 1x1", cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)), 1},
      {"colour 1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 200, 60)), 3},
  };
  // Each entry is scaled as (value * 50 + 50) / 100 in whole numbers: 16 becomes 8 and 11 becomes
  // 6. The literal list below checks the helper itself before its output serves as the
  // expectation.
  const auto luminance = testing::ScaledZigzag(testing::kAnnexLuminance, 75);
  const auto chrominance = testing::ScaledZigzag(testing::kAnnexChrominance, 75);
  // Quality 75 gives scale 50; the first zigzag entries of the luminance table.
  ASSERT_EQ(std::vector<int>(luminance.begin(), luminance.begin() + 8),
            (std::vector<int>{8, 6, 6, 7, 6, 5, 8, 7}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpeg = EncodeJpeg(Picture(c.mat));
    ASSERT_TRUE(jpeg);
    auto info = ParseJpeg(*jpeg);
    ASSERT_TRUE(info);
    // 0xC0 is the baseline frame marker; a progressive file would show 0xC2 here.
    EXPECT_EQ(info->frame_markers, std::vector<int>{0xC0});
    EXPECT_EQ(info->precision, 8);
    EXPECT_EQ(info->width, c.mat.cols);
    EXPECT_EQ(info->height, c.mat.rows);
    EXPECT_EQ(info->scans, 1);
    EXPECT_TRUE(info->ends_with_eoi);
    ASSERT_EQ(static_cast<int>(info->components.size()), c.components);
    const auto& y = info->components[0];
    // The table is looked up through the component's own selector, so the test does not depend on
    // which number the encoder gave it.
    EXPECT_EQ(info->quant.at(y.quant_table), luminance);
    if (c.components == 1) {
      EXPECT_EQ(y.h, 1);
      EXPECT_EQ(y.v, 1);
    } else {
      EXPECT_EQ(y.h, 2);
      EXPECT_EQ(y.v, 2);
      for (int k : {1, 2}) {
        EXPECT_EQ(info->components[k].h, 1);
        EXPECT_EQ(info->components[k].v, 1);
        EXPECT_EQ(info->quant.at(info->components[k].quant_table), chrominance);
      }
    }
    // The typical Huffman tables: code counts per length of the luminance DC and AC tables.
    EXPECT_EQ(info->huffman_lengths.at(0x00),
              (std::array<int, 16>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The counts add up to 12 DC codes and 162 AC codes. Tables optimised for a picture would vary
    // with its content and not match.
    EXPECT_EQ(info->huffman_lengths.at(0x10),
              (std::array<int, 16>{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}));
  }
}

TEST(EncodeJpeg, OnePixelPictureDecodesToThatPixel) {
  auto gray = EncodeJpeg(Picture(cv::Mat(1, 1, CV_8UC1, cv::Scalar(200))));
  ASSERT_TRUE(gray);
  cv::Mat g = testing::DecodeImage(*gray);
  ASSERT_EQ(g.size(), cv::Size(1, 1));
  EXPECT_NEAR(g.at<uchar>(0, 0), 200, 2);

  auto colour = EncodeJpeg(Picture(cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 200, 60))));
  ASSERT_TRUE(colour);
  cv::Mat c = testing::DecodeImage(*colour);
  ASSERT_EQ(c.type(), CV_8UC3);
  cv::Vec3b bgr = c.at<cv::Vec3b>(0, 0);
  // Blue 10 and red 60 are further apart than the tolerance of 12, so swapped channels fail
  // despite JPEG loss and colour conversion.
  EXPECT_NEAR(bgr[0], 10, 12);
  EXPECT_NEAR(bgr[1], 200, 12);
  EXPECT_NEAR(bgr[2], 60, 12);
}

TEST(EncodeJpeg, TransparentPixelsComeOutBlack) {
  // Left half fully transparent white, right half opaque white; BGRA as OpenCV holds it.
  cv::Mat bgra(32, 32, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  // The edge at column 16 falls on a 16-pixel coding block boundary, so ringing and shared chroma
  // do not carry white into the transparent half.
  bgra(cv::Rect(0, 0, 16, 32)).setTo(cv::Scalar(255, 255, 255, 0));
  auto jpeg = EncodeJpeg(Picture(bgra));
  ASSERT_TRUE(jpeg);
  cv::Mat out = testing::DecodeImage(*jpeg);
  ASSERT_EQ(out.size(), cv::Size(32, 32));
  ASSERT_EQ(out.type(), CV_8UC3);
  for (int y : {2, 16, 29}) {
    for (int x : {2, 6}) EXPECT_LT(cv::norm(out.at<cv::Vec3b>(y, x)), 12) << x << "," << y;
    // Pure white lies about 441.7 from black (255 times the square root of 3), so a distance above
    // 430 means nearly white.
    for (int x : {25, 29})
      EXPECT_GT(cv::norm(out.at<cv::Vec3b>(y, x), cv::Vec3b(0, 0, 0)), 430) << x << "," << y;
  }
}

// Each preview is encoded on the thread of the connection that asked for it, and such threads
// come and go while others allocate: threads that each encode and then end give the same body
// every time and leave the memory sound (storage freed as a thread ends and then freed again, or
// written, by a late destructor corrupts the heap: a crash, a hang or another body).
TEST(Image2Base64, ThreadsThatEncodeAndEndLeaveEveryBodyTheSame) {
  const PreviewImage picture = Picture(Pattern(48, 64, CV_8UC3));
  const std::optional<std::string> want = Image2Base64(picture);
  ASSERT_TRUE(want);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      std::vector<std::string> held;
      for (size_t i = 0; i < 64; ++i) held.emplace_back(16 + i % 48, 'x');
    }
  });
  int differing = 0;
  for (int round = 0; round < 2000; ++round) {
    std::optional<std::string> got;
    std::thread([&] { got = Image2Base64(picture); }).join();
    differing += got != want;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(differing, 0);
}

TEST(EncodeJpeg, RefusesAPicture65536Wide) {
  // A JPEG frame header stores each side in 16 bits, at most 65535. Picture would throw if
  // Mat2Image refused these matrices, so the refusal comes from the encoder, for width and for
  // height.
  EXPECT_EQ(EncodeJpeg(Picture(cv::Mat(1, 65536, CV_8UC1, cv::Scalar(9)))), std::nullopt);
  EXPECT_EQ(EncodeJpeg(Picture(cv::Mat(65536, 1, CV_8UC3, cv::Scalar(9)))), std::nullopt);
  // The failure is passed on as no value, not as an empty string.
  EXPECT_EQ(Image2Base64(Picture(cv::Mat(1, 65536, CV_8UC1, cv::Scalar(9)))), std::nullopt);
}

TEST(Image2Base64, IsBase64OfTheJpeg) {
  for (const cv::Mat& m :
       {Pattern(8, 8, CV_8UC1), Pattern(13, 21, CV_8UC3), Pattern(1, 1, CV_8UC4)}) {
    PreviewImage p = Picture(m);
    auto body = Image2Base64(p);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size() % 4, 0u);
    EXPECT_EQ(body->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // Padding: at most two "=", only at the end.
    if (auto pad = body->find('='); pad != std::string::npos) {
      // With 8 characters, a first "=" at index 6 passes (6 + 2 = 8), while one at index 5 would
      // mean three padding characters.
      EXPECT_GE(pad + 2, body->size());
      EXPECT_EQ(body->find_first_not_of('=', pad), std::string::npos);
    }
    auto jpeg = Base64Decode(*body);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
    // Encodes the picture a second time, so equality also requires the encoder to give the same
    // bytes for the same input.
    EXPECT_EQ(*jpeg, EncodeJpeg(p));
  }
}

// OpenImg reads from the working directory; each test writes its own files.
class OpenImgTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this member is set up before the test
  // body and torn down after it.
  testing::TempWorkDir dir;

  static std::string Encoded(const char* ext, const cv::Mat& m) {
    std::vector<uchar> buf;
    if (!cv::imencode(ext, m, buf)) throw std::runtime_error("fixture did not encode");
    return std::string(buf.begin(), buf.end());
  }

  // Calls OpenImg and returns what it printed on standard output.
  std::string Open(const std::string& path, std::optional<PreviewImage>& out) {
    ::testing::internal::CaptureStdout();
    // The picture goes to the caller through out, leaving the return value for the captured text.
    out = OpenImg(path);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(OpenImgTest, RecognisesTheFormatByContentAndPrintsItsName) {
  struct Case {
    const char* name;
    std::string content;
    const char* line;
    bool decodes;
    // Compared only when decodes is true; in the other rows kGray is a filler.
    PixelLayout layout;
  };
  const Case cases[] = {
      {"colour png", Encoded(".png", Pattern(6, 5, CV_8UC3)), "png\n", true, PixelLayout::kBGR},
      {"gray png", Encoded(".png", Pattern(6, 5, CV_8UC1)), "png\n", true, PixelLayout::kGray},
      {"16-bit gray png", Encoded(".png", cv::Mat(6, 5, CV_16UC1, cv::Scalar(0x1234))), "png\n",
       true, PixelLayout::kBGR},
      {"rgba png", Encoded(".png", Pattern(6, 5, CV_8UC4)), "png\n", true, PixelLayout::kRGBA},
      {"jpeg", Encoded(".jpg", Pattern(6, 5, CV_8UC3)), "jpeg\n", true, PixelLayout::kBGR},
      {"gray jpeg", Encoded(".jpg", Pattern(6, 5, CV_8UC1)), "jpeg\n", true, PixelLayout::kGray},
      {"bmp", Encoded(".bmp", Pattern(6, 5, CV_8UC3)), "\n", false, PixelLayout::kGray},
      {"damaged png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really", "png\n", false,
       PixelLayout::kGray},
      {"damaged jpeg", "\xff\xd8\xff\xe0garbage", "jpeg\n", false, PixelLayout::kGray},
      {"empty file", "", "\n", false, PixelLayout::kGray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same .png name, even JPEG and BMP content, so the name cannot be what
    // decides. A damaged file still gets its format printed, since that rests on the leading bytes
    // and not on a successful decode.
    testing::WriteFile("demo.png", c.content);
    std::optional<PreviewImage> picture;
    EXPECT_EQ(Open("demo.png", picture), c.line);
    ASSERT_EQ(picture.has_value(), c.decodes);
    if (!picture) continue;
    EXPECT_EQ(picture->width, 5);
    EXPECT_EQ(picture->height, 6);
    EXPECT_EQ(picture->layout, c.layout);
  }
}

TEST_F(OpenImgTest, MissingFilePrintsAnEmptyLine) {
  std::optional<PreviewImage> picture;
  // The same line as for unrecognised content, so the printed text alone does not tell the two
  // apart.
  EXPECT_EQ(Open("demo.png", picture), "\n");
  EXPECT_EQ(picture, std::nullopt);
}

// The fuzz target decodes bytes directly; it must see exactly what OpenImg makes of a file.
TEST_F(OpenImgTest, DecodePictureGivesWhatOpenImgGivesWithoutPrinting) {
  const std::string png = Encoded(".png", Pattern(6, 5, CV_8UC4));
  ::testing::internal::CaptureStdout();
  std::optional<PreviewImage> direct = DecodePicture(png);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  testing::WriteFile("demo.png", png);
  std::optional<PreviewImage> opened;
  Open("demo.png", opened);
  ASSERT_TRUE(direct && opened);
  EXPECT_EQ(direct->layout, opened->layout);
  // A largest difference of 0 means that every sample of every channel matches.
  EXPECT_EQ(cv::norm(direct->pixels, opened->pixels, cv::NORM_INF), 0);
  EXPECT_EQ(PictureFormat(png), "png");
  // Two bytes are enough for the name "jpeg", whereas ClaimedPictureSize wants a third, 0xFF. A
  // format name is therefore no promise that the content decodes.
  EXPECT_EQ(PictureFormat("\xff\xd8"), "jpeg");
  EXPECT_EQ(PictureFormat("\xff"), "");
}

// What the fuzzer found: 128 bytes, "DICM" and a little more make the image library's DICOM reader
// fail an assertion and end the process. It is never handed such content.
std::string DicomBait(std::string_view front) {
  std::string bytes(128, '\0');
  // Overwrites leading zeros without changing the length, so "DICM" stays at offset 128. The front
  // must be no longer than 128 bytes.
  bytes.replace(0, front.size(), front);
  return bytes + "DICM" + std::string("\xeb\x7d\x16\xff\x53\x56\x82", 7);
}

TEST_F(OpenImgTest, ContentForTheDicomReaderIsNoImage) {
  for (std::string_view front : {std::string_view(), std::string_view("\xff\xd8\x31", 3)}) {
    const std::string bait = DicomBait(front);
    EXPECT_TRUE(HandsToDicomReader(bait));
    EXPECT_EQ(DecodePicture(bait), std::nullopt);
    testing::WriteFile("bait.png", bait);
    EXPECT_TRUE(ReadImage("bait.png", cv::IMREAD_COLOR).empty());
    std::optional<PreviewImage> picture;
    // The second front begins like a JPEG but its third byte is not 0xFF: it is named "jpeg" yet
    // still counts as content for the DICOM reader. With 0xFF in that place, as checked below, it
    // does not.
    EXPECT_EQ(Open("bait.png", picture), front.empty() ? "\n" : "jpeg\n");
    EXPECT_EQ(picture, std::nullopt);
  }
  // A signature that a reader earlier in the library's list claims keeps a file from the DICOM one.
  EXPECT_FALSE(HandsToDicomReader(DicomBait("\x89PNG\r\n\x1a\n")));
  EXPECT_FALSE(HandsToDicomReader(DicomBait("\xff\xd8\xff")));
  EXPECT_FALSE(HandsToDicomReader(DicomBait("BM")));
  // Cut to 131 bytes, the content ends in "DIC", one letter short of the mark.
  EXPECT_FALSE(HandsToDicomReader(DicomBait("").substr(0, 131)));
  testing::WriteFile("real.png", Encoded(".png", Pattern(6, 5, CV_8UC3)));
  EXPECT_EQ(ReadImage("real.png", cv::IMREAD_COLOR).size(), cv::Size(5, 6));
  EXPECT_TRUE(ReadImage("missing.png", cv::IMREAD_COLOR).empty());
}

// A JPEG cut short reads as far as it goes, the rest a flat gray, the same through every reader
// (from memory the decoder would leave the missing rows unwritten).
TEST_F(OpenImgTest, AJpegCutShortReadsAsFromItsFile) {
  cv::Mat object(150, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  object(cv::Rect(30, 30, 90, 60)).setTo(cv::Scalar(255, 255, 255));
  std::string jpeg = Encoded(".jpg", object);
  testing::WriteFile("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  cv::Mat from_file = cv::imread("cut.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(from_file.empty());
  for (cv::Mat read : {ReadImage("cut.jpg", cv::IMREAD_COLOR),
                       DecodeImage(jpeg.substr(0, jpeg.size() / 2), cv::IMREAD_COLOR)}) {
    // Must come before the comparison, because cv::norm throws on matrices of different sizes.
    ASSERT_EQ(read.size(), from_file.size());
    EXPECT_EQ(cv::norm(read, from_file, cv::NORM_INF), 0);
  }
  // The bottom right corner was black in the source, so mid-gray shows that this part was never
  // decoded.
  EXPECT_EQ(from_file.at<cv::Vec3b>(149, 199), cv::Vec3b(128, 128, 128));
}

TEST_F(OpenImgTest, SixteenBitSamplesKeepTheirHighByte) {
  testing::WriteFile("demo.png",
                     Encoded(".png", cv::Mat(3, 3, CV_16UC3, cv::Scalar(0x1234, 0xab00, 0x00ff))));
  std::optional<PreviewImage> picture;
  Open("demo.png", picture);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->layout, PixelLayout::kBGR);
  // 0x00ff tells truncation from rounding: keeping the high byte gives 0x00, while scaling to the
  // nearest 8-bit value would give 0x01.
  EXPECT_EQ(picture->pixels.at<cv::Vec3b>(1, 1), cv::Vec3b(0x12, 0xab, 0x00));
}

// The CRC that PNG chunks carry, computed bit by bit: it starts from all ones, takes the low bit
// first and is inverted at the end.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied just when that bit was set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Gives a grayscale PNG a colour key: a tRNS chunk right after the header, naming the gray
// sample value that is fully transparent.
std::string WithGrayKey(std::string png, int key) {
  std::string chunk =
      std::string("tRNS") + static_cast<char>(key >> 8) + static_cast<char>(key & 255);
  // A chunk's CRC covers its type and data but not its length, so it is taken before the length is
  // put in front. The length, 2, counts the data alone.
  uint32_t crc = Crc32(chunk);
  std::string whole = std::string("\0\0\0\2", 4) + chunk;
  // PNG stores numbers with the high byte first.
  for (int shift : {24, 16, 8, 0}) whole += static_cast<char>((crc >> shift) & 255);
  // The chunk has to come before the image data for the key to apply, and right after the header
  // is such a place.
  return png.insert(33, whole);  // 8 bytes of signature, 25 of IHDR
}

TEST_F(OpenImgTest, GrayPngWithAColourKeyIsTransparentThere) {
  struct Case {
    const char* name;
    std::string file;
  };
  cv::Mat halves(4, 8, CV_8UC1, cv::Scalar(200));
  // Columns 0 to 3 hold the key value and columns 4 to 7 do not; the checks below read column 1
  // and column 6.
  halves(cv::Rect(0, 0, 4, 4)).setTo(64);
  cv::Mat bilevel(4, 8, CV_8UC1, cv::Scalar(255));
  bilevel(cv::Rect(0, 0, 4, 4)).setTo(0);
  std::vector<uchar> one_bit;
  // Forces one bit per pixel, so the key is compared with a sample of 0 or 1 and not with the
  // 8-bit value it expands to.
  ASSERT_TRUE(cv::imencode(".png", bilevel, one_bit, {cv::IMWRITE_PNG_BILEVEL, 1}));
  const Case cases[] = {
      {"8-bit, key 64", WithGrayKey(Encoded(".png", halves), 64)},
      {"1-bit, key 0", WithGrayKey(std::string(one_bit.begin(), one_bit.end()), 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Offset 25 is the header's colour type: 8 signature bytes, 8 of chunk length and type, 4 of
    // width, 4 of height and 1 of bit depth. Zero means grayscale.
    ASSERT_EQ(c.file[25], 0) << "fixture is not a grayscale png";
    testing::WriteFile("demo.png", c.file);
    std::optional<PreviewImage> picture;
    EXPECT_EQ(Open("demo.png", picture), "png\n");
    ASSERT_TRUE(picture);
    // Without a key, a gray PNG keeps the gray layout; transparency needs an alpha channel, so the
    // gray value is repeated in three colour channels.
    ASSERT_EQ(picture->layout, PixelLayout::kRGBA);
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(picture->pixels.at<cv::Vec4b>(y, 1)[3], 0) << y;
      cv::Vec4b opaque = picture->pixels.at<cv::Vec4b>(y, 6);
      EXPECT_EQ(opaque[3], 255) << y;
      EXPECT_EQ(opaque[0], opaque[1]);
      EXPECT_EQ(opaque[0], opaque[2]);
    }
  }
}

}  // namespace
}  // namespace outcrop
