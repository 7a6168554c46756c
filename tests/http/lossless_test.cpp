// A run's damaged files, and cut-outs made with the lossless option: what the source held (its
// JPEG data, markers and orientation, a PNG's depth, alpha and chunks, a BMP's resolution) stays.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "support/test_http.h"
#include "util/picture_size.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::BatchBody;

// A dark picture with one bright, textured block at rect.
cv::Mat Picture(cv::Size size, cv::Rect rect, int type = CV_8UC3) {
  cv::Mat image(size, CV_8UC3, cv::Scalar(20, 30, 25));
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      image.at<cv::Vec3b>(y, x) = {static_cast<uchar>(160 + (x * 3) % 90),
                                   static_cast<uchar>(170 + (y * 5) % 80), 230};
  if (type == CV_8UC3) return image;
  cv::Mat out;
  image.convertTo(out, CV_16UC3, 257);
  return out;
}

std::string Encode(const std::string& ext, const cv::Mat& image, std::vector<int> params = {}) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(ext, image, bytes, params));
  return std::string(bytes.begin(), bytes.end());
}

// A JPEG segment: marker, big-endian length, payload.
std::string Segment(unsigned char marker, const std::string& payload) {
  size_t n = payload.size() + 2;
  return std::string{'\xff', static_cast<char>(marker), static_cast<char>(n >> 8),
                     static_cast<char>(n & 0xff)} +
         payload;
}

// An EXIF segment (little-endian TIFF) holding only the orientation.
std::string ExifOrientation(int orientation) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0", 2);                            // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);          // 0x0112, SHORT, count 1
  tiff += std::string{static_cast<char>(orientation), 0, 0, 0};
  tiff += std::string(4, '\0');                                // no next IFD
  return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// The JPEG's segments before its first scan, each whole.
std::vector<std::string> Segments(const std::string& jpeg) {
  std::vector<std::string> out;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at + 1]) != 0xDA) {
    size_t n = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    out.push_back(jpeg.substr(at, 2 + n));
    at += 2 + n;
  }
  return out;
}

std::vector<std::string> Kind(const std::vector<std::string>& segments, unsigned char marker) {
  std::vector<std::string> out;
  for (const std::string& s : segments)
    if (static_cast<unsigned char>(s[1]) == marker) out.push_back(s);
  return out;
}

// A PNG chunk with its checksum.
std::string Chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return be(static_cast<uint32_t>(data.size())) + body + be(static_cast<uint32_t>(crc));
}

class LosslessTest : public ::testing::Test {
 protected:
  std::string In(const std::string& name) { return (work_.path() / name).string(); }
  nlohmann::json Outcomes() {
    return nlohmann::json::parse(testing::Http(server_.port(), "GET", "/outcomes").body)["files"];
  }
  std::string Lossless(const std::string& dir) {
    std::string body = BatchBody(In(dir));
    body.pop_back();
    return body + R"(,"lossless":true})";
  }

  testing::TempWorkDir work_;
  testing::TestServer server_;
};

// A JPEG cut short, one with garbage in its coded data, one of which only the headers are left, a
// PNG cut in the middle of its pixel data and one with a byte changed there are each damaged: false,
// with the decoder's words and nothing written, and the files after them are cropped.
TEST_F(LosslessTest, DamagedFilesAreRefusedWithTheDecodersWordsAndTheRunGoesOn) {
  fs::create_directory("d");
  const std::string jpeg = Encode(".jpg", Picture({320, 240}, {60, 50, 150, 120}));
  const std::string png = Encode(".png", Picture({320, 240}, {60, 50, 150, 120}));
  const size_t scan = jpeg.find("\xff\xda");
  ASSERT_NE(scan, std::string::npos);
  std::string garbage = jpeg;
  for (size_t i = scan + 200; i < scan + 260; ++i) garbage[i] = static_cast<char>(0xff);
  std::string flipped = png;
  const size_t idat = png.find("IDAT");
  flipped[idat + 60] ^= 0x5a;
  struct Case {
    const char* name;
    std::string bytes;
    bool damaged;
  } cases[] = {{"a.jpg", jpeg.substr(0, jpeg.size() * 2 / 5), true},
               {"b.jpg", garbage, true},
               {"c.jpg", jpeg.substr(0, scan + 12), true},
               {"d.jpg", jpeg, false},
               {"a.png", png.substr(0, idat + 300), true},
               {"b.png", flipped, true},
               {"c.png", png, false}};
  for (const Case& c : cases) testing::WriteFile(fs::path("d") / c.name, c.bytes);
  // The trial says so too, and cuts nothing from them.
  nlohmann::json trial = nlohmann::json::parse(server_.Post("/try", BatchBody(In("d"))).body);
  ASSERT_EQ(trial["files"].size(), 4u);  // the first four: a.png, b.png, c.png, a.jpg
  for (size_t i = 0; i < 4; ++i) {
    const nlohmann::json& f = trial["files"][i];
    EXPECT_EQ(f["outcome"], i == 2 ? "cropped" : "damaged") << f.dump();
    if (i != 2) {
      EXPECT_FALSE(f["reason"].get<std::string>().empty());
    }
  }
  for (const std::string& body : {BatchBody(In("d")), Lossless("d")}) {
    fs::remove_all("d/crop");
    ASSERT_EQ(server_.Post("/batch", body).body, "ok");
    nlohmann::json files = Outcomes();
    ASSERT_EQ(files.size(), std::size(cases));
    for (const nlohmann::json& f : files) {
      std::string name = fs::path(f["path"].get<std::string>()).filename().string();
      const Case& c = *std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case& k) { return name == k.name; });
      SCOPED_TRACE(name);
      if (c.damaged) {
        EXPECT_EQ(f["outcome"], "damaged");
        EXPECT_FALSE(f["reason"].get<std::string>().empty());
        EXPECT_FALSE(fs::exists(fs::path("d/crop") / name));
      } else {
        EXPECT_EQ(f["outcome"], "cropped");
        EXPECT_TRUE(fs::exists(fs::path("d/crop") / name));
      }
    }
  }
}

// A JPEG at quality 80 turned by its EXIF orientation, a 16-bit PNG with transparency and its
// resolution, and a BMP with its resolution, each cut with the lossless option.
TEST_F(LosslessTest, CutOutsKeepTheSourcesDataMarkersDepthAndResolution) {
  fs::create_directory("l");
  // Shown upright, the object sits at (40, 60) 120 x 90 of a 320 x 240 picture; stored turned a
  // quarter to the left, so that orientation 6 (turn right to show) puts it back.
  const cv::Rect object(41, 61, 120, 90);
  cv::Mat upright = Picture({320, 240}, object), stored;
  cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
  std::string plain = Encode(".jpg", stored, {cv::IMWRITE_JPEG_QUALITY, 80});
  const std::string comment = Segment(0xFE, "a comment kept");
  std::string jpeg = plain.substr(0, 2) + ExifOrientation(6) + comment + plain.substr(2);
  testing::WriteFile("l/a.jpg", jpeg);

  cv::Mat deep = Picture({200, 150}, {30, 40, 100, 70}, CV_16UC3), rgba;
  cv::cvtColor(deep, rgba, cv::COLOR_BGR2BGRA);
  for (int y = 0; y < rgba.rows; ++y)
    for (int x = 0; x < rgba.cols; ++x)
      if (!cv::Rect(30, 40, 100, 70).contains({x, y})) rgba.at<cv::Vec4w>(y, x)[3] = 0;
  std::string png = Encode(".png", rgba);
  const std::string phys = Chunk("pHYs", std::string("\0\0\x5c\x46\0\0\x5c\x46\x01", 9));  // 600 dpi
  png.insert(33, phys);
  testing::WriteFile("l/b.png", png);

  std::string bmp = Encode(".bmp", Picture({200, 150}, {30, 40, 100, 70}));
  const uint32_t ppm = 23622;
  std::memcpy(bmp.data() + 38, &ppm, 4);
  std::memcpy(bmp.data() + 42, &ppm, 4);
  testing::WriteFile("l/c.bmp", bmp);

  // The trial says what a run would cut, and writes nothing.
  nlohmann::json trial = nlohmann::json::parse(server_.Post("/try", Lossless("l")).body)["files"];
  ASSERT_EQ(trial.size(), 3u);
  EXPECT_FALSE(fs::exists("l/crop"));
  ASSERT_EQ(server_.Post("/batch", Lossless("l")).body, "ok");
  nlohmann::json files = Outcomes();
  ASSERT_EQ(files.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(trial[i]["cut_box"], files[i]["cut_box"]) << i;
  for (const nlohmann::json& f : files) EXPECT_EQ(f["outcome"], "cropped") << f.dump();

  // The JPEG: the same markers and tables, the orientation kept, the box grown to the grid.
  const std::string cut = testing::ReadFile("l/crop/a.jpg");
  std::vector<std::string> from = Segments(jpeg), to = Segments(cut);
  EXPECT_EQ(Kind(to, 0xE1), Kind(from, 0xE1));
  EXPECT_EQ(Kind(to, 0xFE), Kind(from, 0xFE));
  EXPECT_EQ(Kind(to, 0xDB), Kind(from, 0xDB));
  const nlohmann::json& a = files[1];  // png, then jpg, then bmp
  ASSERT_TRUE(a.contains("cut_box")) << a.dump();
  EXPECT_FALSE(a.contains("reencoded"));
  std::vector<int> box = a["box"], grown = a["cut_box"];
  ASSERT_EQ(box.size(), 4u);
  for (int i = 0; i < 4; ++i)  // the chain's box: the outline's rectangle, within a pixel
    EXPECT_NEAR(box[i], (std::vector<int>{object.x, object.y, object.width, object.height})[i], 1);
  EXPECT_LE(grown[0], box[0]);
  EXPECT_LE(grown[1], box[1]);
  EXPECT_GE(grown[0] + grown[2], box[0] + box[2]);
  EXPECT_GE(grown[1] + grown[3], box[1] + box[3]);
  EXPECT_LT(grown[2] * grown[3], (box[2] + 16) * (box[3] + 16));
  cv::Mat shown = cv::imdecode(std::vector<uchar>(cut.begin(), cut.end()), cv::IMREAD_COLOR);
  ASSERT_EQ(shown.size(), cv::Size(grown[2], grown[3]));  // shown upright, as the source is
  // The source's own decoded pixels: the same coefficients (only the chroma's smoothing along the
  // cut's edges may differ by a level or two).
  cv::Mat source = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
  ASSERT_EQ(source.size(), upright.size());
  cv::Mat expected = source(cv::Rect(grown[0], grown[1], grown[2], grown[3]));
  EXPECT_LT(cv::norm(shown, expected, cv::NORM_L1) / shown.total() / 3, 0.5);

  // The PNG: 16 bits, four channels, the transparent ground and the resolution kept.
  const std::string png_cut = testing::ReadFile("l/crop/b.png");
  EXPECT_NE(png_cut.find(phys), std::string::npos);
  cv::Mat deep_cut = cv::imdecode(std::vector<uchar>(png_cut.begin(), png_cut.end()), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(deep_cut.type(), CV_16UC4);
  std::vector<int> b = files[0]["cut_box"];
  EXPECT_EQ(cv::norm(deep_cut, rgba(cv::Rect(b[0], b[1], b[2], b[3])), cv::NORM_INF), 0);

  // The BMP: its pixels per metre.
  const std::string bmp_cut = testing::ReadFile("l/crop/c.bmp");
  ASSERT_GT(bmp_cut.size(), 46u);
  uint32_t kept = 0;
  std::memcpy(&kept, bmp_cut.data() + 38, 4);
  EXPECT_EQ(kept, ppm);
}

// Straightened, the pixels are new: the JPEG is encoded at the source's own quality, with its
// markers and the orientation set upright, and the outcome says so.
TEST_F(LosslessTest, AStraightenedJpegIsEncodedAtTheSourcesQuality) {
  fs::create_directory("s");
  cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(20, 30, 25));
  cv::Point2f corners[4];
  cv::RotatedRect({160, 120}, {150, 90}, 20).points(corners);
  std::vector<cv::Point> polygon(corners, corners + 4);
  cv::fillConvexPoly(picture, polygon, cv::Scalar(200, 210, 230));
  std::string plain = Encode(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 70});
  std::string jpeg = plain.substr(0, 2) + ExifOrientation(1) + plain.substr(2);
  testing::WriteFile("s/a.jpg", jpeg);
  std::string body = Lossless("s");
  body.pop_back();
  ASSERT_EQ(server_.Post("/batch", body + R"(,"straighten":true})").body, "ok");
  nlohmann::json f = Outcomes()[0];
  ASSERT_EQ(f["outcome"], "cropped") << f.dump();
  ASSERT_TRUE(f.contains("reencoded")) << f.dump();
  EXPECT_NEAR(f["reencoded"]["quality"].get<int>(), 70, 2);
  const std::string cut = testing::ReadFile("s/crop/a.jpg");
  EXPECT_EQ(Kind(Segments(cut), 0xE1), Kind(Segments(jpeg), 0xE1));
}

// Every object of a picture is cut from the file itself, and each piece says what it holds.
TEST_F(LosslessTest, EachObjectIsCutAsStoredAndSaysWhatItHolds) {
  fs::create_directory("o");
  cv::Mat picture = Picture({300, 200}, {20, 30, 50, 40});
  const cv::Rect second(160, 110, 60, 45);
  Picture({300, 200}, second)(second).copyTo(picture(second));
  cv::Mat rgba;
  cv::cvtColor(picture, rgba, cv::COLOR_BGR2BGRA);
  testing::WriteFile("o/a.png", Encode(".png", rgba));
  std::string body = Lossless("o");
  body.pop_back();
  ASSERT_EQ(server_.Post("/batch", body + R"(,"objects":"all"})").body, "ok");
  nlohmann::json f = Outcomes()[0];
  ASSERT_EQ(f["objects"], 2) << f.dump();
  for (size_t k = 0; k < 2; ++k) {
    const nlohmann::json& piece = f["pieces"][k];
    ASSERT_TRUE(piece.contains("cut_box")) << piece.dump();
    EXPECT_EQ(piece["cut_box"], piece["box"]);  // a PNG is cut on no grid
    const std::string cut = testing::ReadFile("o/crop/objects/a.png/a-" + std::to_string(k + 1) + ".png");
    cv::Mat decoded = cv::imdecode(std::vector<uchar>(cut.begin(), cut.end()), cv::IMREAD_UNCHANGED);
    std::vector<int> b = piece["cut_box"];
    ASSERT_EQ(decoded.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(decoded, rgba(cv::Rect(b[0], b[1], b[2], b[3])), cv::NORM_INF), 0);
  }
}

// With lossless, transparent pixels are ground whatever colour they hold: a bright block under an
// alpha of 0 is not what the chain cuts, the opaque object is, and its cut-out keeps the alpha. Without lossless the picture is read without its alpha, as before, and
// the hidden block is cut.
TEST_F(LosslessTest, TransparentPixelsAreGround) {
  fs::create_directory("t");
  const cv::Rect object(200, 120, 60, 50), hidden(20, 20, 150, 120);
  cv::Mat colour = Picture({300, 200}, object);
  Picture({300, 200}, hidden)(hidden).copyTo(colour(hidden));
  cv::Mat alpha(colour.size(), CV_8U, cv::Scalar(0));
  alpha(object).setTo(255);
  cv::Mat rgba;
  cv::merge(std::vector<cv::Mat>{colour, alpha}, rgba);
  for (const char* name : {"t/a.png", "t/b.png"}) testing::WriteFile(name, Encode(".png", rgba));
  ASSERT_EQ(server_.Post("/batch", Lossless("t")).body, "ok");
  for (const nlohmann::json& f : Outcomes()) {
    ASSERT_EQ(f["outcome"], "cropped") << f.dump();
    std::vector<int> b = f["cut_box"];
    EXPECT_EQ(cv::Rect(b[0], b[1], b[2], b[3]), object) << f.dump();
    const std::string cut = testing::ReadFile("t/crop/" + fs::path(f["path"].get<std::string>()).filename().string());
    cv::Mat decoded = cv::imdecode(std::vector<uchar>(cut.begin(), cut.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(decoded, rgba(cv::Rect(b[0], b[1], b[2], b[3])), cv::NORM_INF), 0);
  }
  ASSERT_EQ(server_.Post("/batch", BatchBody(In("t"))).body, "ok");
  cv::Mat plain = cv::imread("t/crop/a.png", cv::IMREAD_UNCHANGED);
  EXPECT_EQ(plain.size(), hidden.size());
}

// pictures "all" takes the names cameras and scanners give (any letter case, .jpeg, and TIFF and
// WebP, which every build's image library reads), which /folder counts and otherwise lists as left
// out; with lossless, a 16-bit TIFF keeps its depth, compression and resolution, a lossless WebP
// stays lossless.
TEST_F(LosslessTest, EveryPictureTakesWhatCamerasAndScannersNameTheirFiles) {
  fs::create_directory("p");
  const cv::Mat picture = Picture({240, 180}, {50, 40, 110, 80});
  testing::WriteFile("p/IMG_0001.JPG", Encode(".jpg", picture));
  testing::WriteFile("p/b.jpeg", Encode(".jpg", picture));
  testing::WriteFile("p/e.png", Encode(".png", picture));
  ASSERT_TRUE(cv::haveImageWriter(".tif") && cv::haveImageWriter(".webp"))
      << "this build's image library writes no TIFF or no WebP";
  const cv::Mat deep = Picture({240, 180}, {50, 40, 110, 80}, CV_16UC3);
  testing::WriteFile("p/c.tif", Encode(".tif", deep, {cv::IMWRITE_TIFF_RESUNIT, 2, cv::IMWRITE_TIFF_XDPI, 300,
                                                      cv::IMWRITE_TIFF_YDPI, 300, cv::IMWRITE_TIFF_COMPRESSION, 5}));
  testing::WriteFile("p/d.webp", Encode(".webp", picture));  // lossless without a quality
  testing::WriteFile("p/f.tiff", Encode(".tiff", picture, {cv::IMWRITE_TIFF_RESUNIT, 3, cv::IMWRITE_TIFF_XDPI, 118,
                                                          cv::IMWRITE_TIFF_YDPI, 118, cv::IMWRITE_TIFF_COMPRESSION, 1}));
  auto folder = [&](const std::string& query) {
    auto res = testing::Http(server_.port(), "GET", "/folder?dir=p" + query);
    EXPECT_EQ(res.status, 200) << query;
    return nlohmann::json::parse(res.body);
  };
  const size_t all = 6;
  EXPECT_EQ(folder("")["files"], 1);
  EXPECT_EQ(folder("")["left_out_total"], all - 1);
  EXPECT_EQ(folder("&pictures=all")["files"], all);
  EXPECT_EQ(folder("&pictures=all")["left_out_total"], 0);
  EXPECT_EQ(testing::Http(server_.port(), "GET", "/folder?dir=p&pictures=some").status, 400);

  ASSERT_EQ(server_.Post("/batch", BatchBody(In("p"))).body, "ok");
  EXPECT_EQ(Outcomes().size(), 1u);
  std::string body = Lossless("p");
  body.pop_back();
  ASSERT_EQ(server_.Post("/batch", body + R"(,"pictures":"all"})").body, "ok");
  nlohmann::json files = Outcomes();
  ASSERT_EQ(files.size(), all);
  std::vector<std::string> names;
  for (const nlohmann::json& f : files) {
    names.push_back(fs::path(f["path"].get<std::string>()).filename().string());
    EXPECT_EQ(f["outcome"], "cropped") << f.dump();
  }
  const std::vector<std::string> expected = {"e.png", "IMG_0001.JPG", "b.jpeg", "c.tif", "f.tiff", "d.webp"};
  EXPECT_EQ(names, expected);
  for (const std::string& name : expected) EXPECT_TRUE(fs::exists(fs::path("p/crop") / name)) << name;
  const std::string tif = testing::ReadFile("p/crop/c.tif");
  std::optional<TiffFacts> facts = ReadTiffFacts(tif);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->bits, 16);
  EXPECT_EQ(facts->compression, 5);
  EXPECT_NEAR(facts->x_resolution, 300, 0.5);
  std::vector<int> b = files[3]["cut_box"];
  cv::Mat cut = cv::imdecode(std::vector<uchar>(tif.begin(), tif.end()), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(cut.type(), CV_16UC3);
  EXPECT_EQ(cv::norm(cut, deep(cv::Rect(b[0], b[1], b[2], b[3])), cv::NORM_INF), 0);
  // An 8-bit one, uncompressed at 118 pixels a centimetre, stays so.
  const std::string tiff = testing::ReadFile("p/crop/f.tiff");
  facts = ReadTiffFacts(tiff);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->bits, 8);
  EXPECT_EQ(facts->compression, 1);
  EXPECT_EQ(facts->resolution_unit, 3);
  EXPECT_NEAR(facts->x_resolution, 118, 0.5);
  b = files[4]["cut_box"].get<std::vector<int>>();
  cut = cv::imdecode(std::vector<uchar>(tiff.begin(), tiff.end()), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(cut.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(cut, picture(cv::Rect(b[0], b[1], b[2], b[3])), cv::NORM_INF), 0);
  const std::string webp = testing::ReadFile("p/crop/d.webp");
  ASSERT_TRUE(ReadWebpFacts(webp));
  EXPECT_TRUE(ReadWebpFacts(webp)->lossless);
  b = files[5]["cut_box"].get<std::vector<int>>();
  cv::Mat shown = cv::imdecode(std::vector<uchar>(webp.begin(), webp.end()), cv::IMREAD_COLOR);
  EXPECT_EQ(cv::norm(shown, picture(cv::Rect(b[0], b[1], b[2], b[3])), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace outcrop
