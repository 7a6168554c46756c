#include "crop/crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;

StepConfig Binary127(int64_t rank = 0) {
  StepConfig config;
  config.Threshold = {127, 255, 0};
  config.ContourIndex = rank;
  return config;
}

// Black, with a bright 40x30 block at (10,20) and a bright 12x8 block at (70,60), each
// coloured in a pattern so that a cut-out shows where it came from.
cv::Mat TwoBlocks(int type = CV_8UC3) {
  cv::Mat image(100, 100, type, cv::Scalar::all(0));
  for (const cv::Rect r : {cv::Rect(10, 20, 40, 30), cv::Rect(70, 60, 12, 8)})
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        image(cv::Rect(x, y, 1, 1)).setTo(cv::Scalar(150 + x, 150 + y, 200, 255));
  return image;
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Crop, CutsTheContourOfTheChosenRankOutOfTheColourImage) {
  testing::TempWorkDir dir;
  cv::Mat source = TwoBlocks();
  ASSERT_TRUE(cv::imwrite("a.png", source));
  ASSERT_TRUE(cv::imwrite("b.bmp", source));

  EXPECT_TRUE(Crop("a.png", Binary127(0)));
  EXPECT_TRUE(
      SamePixels(cv::imread("crop/a.png", cv::IMREAD_UNCHANGED), source(cv::Rect(10, 20, 40, 30))));
  EXPECT_TRUE(Crop("b.bmp", Binary127(1)));
  EXPECT_TRUE(
      SamePixels(cv::imread("crop/b.bmp", cv::IMREAD_UNCHANGED), source(cv::Rect(70, 60, 12, 8))));
  EXPECT_THROW(Crop("a.png", Binary127(2)), std::out_of_range);
  EXPECT_THROW(Crop("a.png", Binary127(-1)), std::out_of_range);
}

TEST(Crop, GrayAndTransparentSourcesGiveColourCutOuts) {
  testing::TempWorkDir dir;
  cv::Mat gray, rgba = TwoBlocks(CV_8UC4);
  cv::cvtColor(TwoBlocks(), gray, cv::COLOR_BGR2GRAY);
  ASSERT_TRUE(cv::imwrite("g.png", gray));
  ASSERT_TRUE(cv::imwrite("t.png", rgba));
  for (const char* name : {"g.png", "t.png"}) {
    ASSERT_TRUE(Crop(name, Binary127()));
    cv::Mat cut = cv::imread(std::string("crop/") + name, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cut.type(), CV_8UC3) << name;
    EXPECT_EQ(cut.size(), cv::Size(40, 30)) << name;
  }
}

TEST(Crop, UnreadableFilesAndRefusedThresholdsMakeNothing) {
  testing::TempWorkDir dir;
  testing::WriteFile("x.png", "not an image");
  // Content the image library would give its DICOM reader, which aborts the process on it.
  testing::WriteFile("dicom.png",
                     std::string(128, '\0') + "DICM" + std::string("\x02\x00\x10\x00UL", 6));
  fs::create_directory("d.png");
  testing::WriteFile("huge.png", testing::OversizedBmpHeader());
  EXPECT_FALSE(Crop("x.png", Binary127()));
  EXPECT_FALSE(Crop("dicom.png", Binary127()));
  EXPECT_FALSE(Crop("huge.png", Binary127()));
  EXPECT_FALSE(Crop("d.png", Binary127()));
  EXPECT_FALSE(Crop("missing.png", Binary127()));
  ASSERT_TRUE(cv::imwrite("a.png", TwoBlocks()));
  StepConfig both = Binary127();
  both.Threshold.ThresholdType = cv::THRESH_OTSU | cv::THRESH_TRIANGLE;  // OpenCV refuses it
  EXPECT_THROW(Crop("a.png", both), cv::Exception);
  EXPECT_FALSE(fs::exists("crop"));
}

TEST(Crop, AnUnwritableCutOutIsFalse) {
  testing::TempWorkDir dir;
  ASSERT_TRUE(cv::imwrite("a.png", TwoBlocks()));
  testing::WriteFile("crop", "a file where the folder would go");
  EXPECT_FALSE(Crop("a.png", Binary127()));
}

// Every name in a folder; a temporary file left behind shows here.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Links planted where the cut-out goes: a source is never written, nor anything outside the crop
// folder; a crop folder that leads back to the sources makes the file fail.
TEST(Crop, NeverWritesThroughALink) {
  struct Case {
    const char* what;
    void (*plant)();
    bool written;
    bool symbolic;  // the C++ library makes no symbolic links on Windows
  } cases[] = {
      {"crop is a link to the source's folder", [] { fs::create_directory_symlink(".", "crop"); },
       false, true},
      {"crop is a link to the source's folder by its full path",
       [] { fs::create_directory_symlink(fs::current_path(), "crop"); }, false, true},
      {"crop/a.png is a hard link to the source",
       [] {
         fs::create_directory("crop");
         fs::create_hard_link("a.png", "crop/a.png");
       },
       true, false},
      {"crop/a.png is a link to a file outside",
       [] {
         fs::create_directory("crop");
         fs::create_symlink("../victim.txt", "crop/a.png");
       },
       true, true},
  };
  for (const auto& c : cases) {
    if (c.symbolic && testing::kWindows) continue;
    testing::TempWorkDir dir;
    ASSERT_TRUE(cv::imwrite("a.png", TwoBlocks()));
    const std::string source = testing::ReadFile("a.png");
    testing::WriteFile("victim.txt", "victim");
    c.plant();
    EXPECT_EQ(Crop("a.png", Binary127()), c.written) << c.what;
    EXPECT_EQ(testing::ReadFile("a.png"), source) << c.what;
    EXPECT_EQ(testing::ReadFile("victim.txt"), "victim") << c.what;
    EXPECT_EQ(Names("."), (std::vector<std::string>{"a.png", "crop", "victim.txt"})) << c.what;
    if (!c.written) continue;
    EXPECT_FALSE(fs::is_symlink("crop/a.png")) << c.what;
    EXPECT_TRUE(SamePixels(cv::imread("crop/a.png", cv::IMREAD_UNCHANGED),
                           TwoBlocks()(cv::Rect(10, 20, 40, 30))))
        << c.what;
    EXPECT_EQ(Names("crop"), std::vector<std::string>{"a.png"}) << c.what;
  }
}

#ifndef _WIN32
// A write that fails part-way (as on a full disk) is false, and the cut-out of an earlier run
// stays whole with no temporary file beside it.
TEST(Crop, AWriteThatFailsKeepsTheEarlierCutOut) {
  testing::TempWorkDir dir;
  ASSERT_TRUE(cv::imwrite("a.bmp", TwoBlocks()));
  ASSERT_TRUE(Crop("a.bmp", Binary127()));
  const std::string earlier = testing::ReadFile("crop/a.bmp");
  {
    testing::FileSizeLimit limit(earlier.size() - 100);  // room for the file, not for the cut-out
    EXPECT_FALSE(Crop("a.bmp", Binary127()));
  }
  EXPECT_EQ(testing::ReadFile("crop/a.bmp"), earlier);
  EXPECT_EQ(Names("crop"), std::vector<std::string>{"a.bmp"});
}
#endif

}  // namespace
}  // namespace outcrop
