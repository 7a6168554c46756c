// Previews at the size shown, against a real server: `fit` scales every preview route's picture
// down (longer side at most W) and names the full size; without it the answer is as it always was;
// a bad `fit` is refused before the step touches anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "support/preview.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;

cv::Mat Picture(int cols, int rows) {
  cv::Mat m(rows, cols, CV_8UC3, cv::Scalar::all(20));
  m(cv::Rect(cols / 8, rows / 8, cols / 2, rows / 2)).setTo(cv::Scalar(200, 200, 200));
  return m;
}

cv::Size PreviewSize(const HttpResult& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return DecodePreview(r).size();
}

std::string Load(const std::string& file) { return "{\"demo\":\"" + file + "\"}"; }

class PreviewFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cv::imwrite("wide.png", Picture(400, 300)));
    ASSERT_TRUE(cv::imwrite("tall.png", Picture(120, 500)));
  }
  TempWorkDir work_;
  TestServer server_;
};

TEST_F(PreviewFitTest, EveryStepScalesItsPreviewToTheLongerSide) {
  const struct {
    const char* file;
    const char* fit;
    cv::Size shown;
    const char* size_header;
  } cases[] = {
      {"wide.png", "", {400, 300}, nullptr},  // no fit: as always
      {"wide.png", "?fit=100", {100, 75}, "400x300"},
      {"tall.png", "?fit=100", {24, 100}, "120x500"},
      {"wide.png", "?fit=400", {400, 300}, "400x300"},  // fits already
      {"wide.png", "?fit=65535", {400, 300}, "400x300"},
      {"wide.png", "?fit=1", {1, 1}, "400x300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + c.fit);
    const std::string fit = c.fit;
    for (const char* route : {"/load", "/gray", "/binary", "/ContourArea", "/MinAreaRect"}) {
      SCOPED_TRACE(route);
      HttpResult r =
          server_.Post(route + fit, std::string(route) == "/load" ? Load(c.file) : kThreshold127);
      EXPECT_EQ(PreviewSize(r), c.shown);
      EXPECT_EQ(r.HasHeader("X-Picture-Size"), c.size_header != nullptr);
      if (c.size_header) {
        EXPECT_EQ(r.Header("X-Picture-Size"), c.size_header);
      }
    }
    // The slots keep full resolution: the crop is cut from the whole picture.
    HttpResult crop = server_.Post("/crop" + fit, "{}");
    cv::Size full_crop = PreviewSize(server_.Post("/crop", "{}"));
    EXPECT_GT(full_crop.width, 1);
    EXPECT_LE(std::max(PreviewSize(crop).width, PreviewSize(crop).height),
              c.size_header ? std::max(c.shown.width, c.shown.height) : 100000);
    if (c.size_header) {
      EXPECT_EQ(crop.Header("X-Picture-Size"),
                std::to_string(full_crop.width) + "x" + std::to_string(full_crop.height));
    }
  }
}

cv::Mat Preview(const HttpResult& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return DecodePreview(r, cv::IMREAD_COLOR);
}

// How far the pixel's colour leans to one channel (0 blue, 1 green, 2 red) over the other two.
int Lean(const cv::Mat& bgr, cv::Point at, int channel) {
  cv::Vec3b p = bgr.at<cv::Vec3b>(at);
  return p[channel] - std::max(p[(channel + 1) % 3], p[(channel + 2) % 3]);
}

// A fitted contour or box is drawn on the small picture, where the full-size one would be.
TEST_F(PreviewFitTest, TheContourAndTheBoxLieWhereTheyLieOnTheWholePicture) {
  // wide.png: the light square spans x 50..249, y 37..186 of 400 × 300; at fit=200, half that.
  server_.Post("/load", Load("wide.png"));
  server_.Post("/gray", "{}");
  server_.Post("/binary", kThreshold127);
  const struct {
    const char* route;
    int channel;
  } cases[] = {{"/ContourArea", 1}, {"/MinAreaRect", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    HttpResult r = server_.Post(std::string(c.route) + "?fit=200", kThreshold127);
    EXPECT_EQ(r.Header("X-Picture-Size"), "400x300");
    cv::Mat shown = Preview(r);
    ASSERT_EQ(shown.size(), cv::Size(200, 150));
    for (cv::Point edge :
         {cv::Point(25, 55), cv::Point(124, 55), cv::Point(75, 18), cv::Point(75, 93)}) {
      SCOPED_TRACE(::testing::PrintToString(edge));
      EXPECT_GT(Lean(shown, edge, c.channel), 60);
    }
    for (cv::Point off : {cv::Point(75, 55), cv::Point(5, 5), cv::Point(180, 130)})
      EXPECT_LT(Lean(shown, off, c.channel), 20) << off;
    // The last preview keeps naming the whole picture's size.
    HttpResult last = server_.Post("/picture?fit=200");
    EXPECT_EQ(last.Header("X-Picture-Size"), "400x300");
    EXPECT_EQ(PreviewSize(last), cv::Size(200, 150));
  }
}

TEST_F(PreviewFitTest, ABadFitIsRefusedBeforeTheStepRuns) {
  EXPECT_EQ(PreviewSize(server_.Post("/load", Load("wide.png"))), cv::Size(400, 300));
  for (const char* fit : {"fit=0", "fit=-5", "fit=abc", "fit=", "fit", "fit=65536", "fit=1e3",
                          "fit=%2B5", "fit=+5", "fit=%205", "fit=100&fit=200", "fit=99999999999"}) {
    SCOPED_TRACE(fit);
    HttpResult r = server_.Post(std::string("/load?") + fit, Load("tall.png"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "fit: a whole number of pixels from 1 to 65535 expected");
  }
  // tall.png never loaded: the next step still works on wide.png.
  EXPECT_EQ(PreviewSize(server_.Post("/gray", "{}")), cv::Size(400, 300));
  // Other query fields leave fit alone, and an escaped name is the same name.
  EXPECT_EQ(PreviewSize(server_.Post("/gray?x=1&%66it=40", "{}")), cv::Size(40, 30));
}

TEST_F(PreviewFitTest, AFittingPageLearnsWhyALoadFailedAndWhatThePictureIs) {
  fs::create_directory("folder");
  fs::create_directory(fs::path(u8"B\u00e4ume"));  // read as UTF-8 on every platform
  WriteFile("text.png", "not an image\n");
  const struct {
    const char* path;
    const char* why;
  } cases[] = {{"missing.png", "missing"},
               {"folder", "folder"},
               {"text.png", "not-image"},
               {"B\xc3\xa4ume", "folder"},
               {"B\xc3\xa4ume/missing.png", "missing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult fitted = server_.Post("/load?fit=100", Load(c.path));
    HttpResult plain = server_.Post("/load", Load(c.path));
    EXPECT_EQ(fitted.body, plain.body);
    EXPECT_EQ(fitted.Header("X-Load-Error"), c.why);
    EXPECT_FALSE(plain.HasHeader("X-Load-Error"));
  }
  // /picture shows the demo until a step has answered, then the last preview.
  ASSERT_TRUE(cv::imwrite("demo.png", Picture(64, 48)));
  HttpResult demo = server_.Post("/picture?fit=32");
  EXPECT_EQ(demo.Header("X-Picture-Source"), "demo");
  EXPECT_EQ(PreviewSize(demo), cv::Size(32, 24));
  EXPECT_FALSE(server_.Post("/picture").HasHeader("X-Picture-Source"));
  server_.Post("/load", Load("wide.png"));
  EXPECT_EQ(server_.Post("/picture?fit=32").Header("X-Picture-Source"), "last");
}

}  // namespace
}  // namespace outcrop::testing
