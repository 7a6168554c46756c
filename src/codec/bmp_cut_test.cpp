#include "codec/bmp_cut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace outcrop {
namespace {

uint32_t Field(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void SetField(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A BMP of mat as OpenCV writes it (8-bit with a gray palette, 24- or 32-bit), 600 dpi, and
// stored top row first when asked (a negative height).
std::string Bmp(const cv::Mat& mat, bool top_down) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(".bmp", mat, bytes));
  std::string b(bytes.begin(), bytes.end());
  SetField(b, 38, 23622);
  SetField(b, 42, 23623);
  if (top_down) {
    // The same rows in the other order, with the height's sign saying so.
    uint32_t offset = Field(b, 10);
    size_t stride = (b.size() - offset) / mat.rows;
    std::string rows = b.substr(offset);
    for (int r = 0; r < mat.rows; ++r)
      std::memcpy(b.data() + offset + r * stride, rows.data() + (mat.rows - 1 - r) * stride, stride);
    SetField(b, 22, static_cast<uint32_t>(-mat.rows));
  }
  return b;
}

cv::Mat Pattern(int type) {
  cv::Mat m(23, 37, type);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      for (int c = 0; c < m.channels(); ++c) m.ptr<uchar>(y)[x * m.channels() + c] = (x * 7 + y * 13 + c * 50) % 256;
  return m;
}

// Every kind keeps its depth, its resolution and its rows order, and holds exactly the box's
// pixels; a box partly outside is clamped.
TEST(CutBmp, KeepsDepthResolutionAndTheBoxsPixels) {
  struct Case {
    int type;
    int bits;
  } cases[] = {{CV_8UC1, 8}, {CV_8UC3, 24}, {CV_8UC4, 32}};
  for (const Case& c : cases) {
    for (bool top_down : {false, true}) {
      cv::Mat source = Pattern(c.type);
      std::string file = Bmp(source, top_down);
      ASSERT_EQ(Field(file, 28) & 0xffff, static_cast<uint32_t>(c.bits));
      for (Rectangle r : {Rectangle{{3, 5}, {30, 19}}, Rectangle{{-4, 10}, {50, 40}}}) {
        std::string error;
        auto cut = CutBmp(file, r, &error);
        ASSERT_TRUE(cut) << error;
        std::string out(cut->begin(), cut->end());
        EXPECT_EQ(Field(out, 28) & 0xffff, static_cast<uint32_t>(c.bits));
        EXPECT_EQ(Field(out, 38), 23622u);
        EXPECT_EQ(Field(out, 42), 23623u);
        EXPECT_EQ(Field(out, 2), out.size());
        EXPECT_EQ(static_cast<int32_t>(Field(out, 22)) < 0, top_down);
        cv::Rect box = cv::Rect(r.Min.x, r.Min.y, r.Max.x - r.Min.x, r.Max.y - r.Min.y) &
                       cv::Rect(0, 0, source.cols, source.rows);
        cv::Mat decoded = cv::imdecode(*cut, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), box.size()) << c.bits;
        cv::Mat expected = source(box);
        if (decoded.channels() != expected.channels()) {
          ASSERT_EQ(c.bits, 32);  // a reader may drop the fourth byte; the stored bytes are checked
          cv::Mat three;
          cv::cvtColor(expected, three, cv::COLOR_BGRA2BGR);
          expected = three;
        }
        EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0) << c.bits << " " << top_down;
      }
    }
  }
}

// Damage and what is not cut as stored: pixels that end early, a compressed picture, an empty box,
// no BMP at all.
TEST(CutBmp, RefusesWhatItCannotCutAndTellsTruncation) {
  std::string sound = Bmp(Pattern(CV_8UC3), false);
  EXPECT_FALSE(BmpDamage(sound));
  EXPECT_FALSE(BmpDamage("\x89PNG\r\n\x1a\n"));
  std::string cut_short = sound.substr(0, sound.size() - 100);
  ASSERT_TRUE(BmpDamage(cut_short));
  EXPECT_NE(BmpDamage(cut_short)->find("ends"), std::string::npos);
  std::string rle = sound;
  SetField(rle, 30, 1);
  std::string error;
  struct Case {
    std::string file;
    Rectangle rect;
  } cases[] = {{cut_short, {{0, 0}, {10, 10}}},
               {rle, {{0, 0}, {10, 10}}},
               {sound, {{10, 10}, {10, 20}}},
               {sound, {{40, 0}, {50, 10}}},
               {"BM", {{0, 0}, {1, 1}}},
               {"GIF89a", {{0, 0}, {1, 1}}}};
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(CutBmp(c.file, c.rect, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace outcrop
