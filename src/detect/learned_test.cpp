// The learned detector: the model file read safely and kept, the graph's input size read from
// the file, the network's map made and judged by its own certainty, and auto taking the
// network's object when a model is named. The network is a made-up one of 214 bytes
// (tests/support/dark_model): its object is whatever is dark.
#include "detect/learned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "crop/choose.h"
#include "detect/analysis.h"
#include "detect/detectors.h"
#include "support/dark_model.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::DarkModelBytes;
using testing::WriteDarkModel;

class LearnedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("outcrop-learned-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // The records with the made-up network loaded.
  Tuning WithDarkModel() {
    std::string error;
    Tuning tuning = CurrentTuning();
    tuning.model = LoadModel(WriteDarkModel(dir_), error);
    EXPECT_EQ(error, "");
    return tuning;
  }
  fs::path dir_;
};

// A light ground with a grain of its own (a real ground is never flat), a dark square on it
// with a lighter stripe through it: an object with dark and light parts.
cv::Mat TexturedScene() {
  cv::Mat colour(240, 320, CV_8UC3);
  cv::randu(colour, cv::Scalar::all(190), cv::Scalar::all(250));
  cv::GaussianBlur(colour, colour, cv::Size(5, 5), 0);
  cv::rectangle(colour, cv::Rect(100, 60, 120, 110), cv::Scalar(35, 40, 45), cv::FILLED);
  cv::rectangle(colour, cv::Rect(100, 105, 120, 12), cv::Scalar(95, 100, 105), cv::FILLED);
  return colour;
}

// auto's tight cut of colour, from the given threshold.
Choice AutoTight(const cv::Mat& colour, const Threshold& given, const Tuning& tuning) {
  StepConfig config;
  config.Threshold = given;
  CropOptions options;
  options.auto_settings = true;
  options.box = BoxKind::kTight;
  CropBuffers buffers;
  return ChooseCut(colour, config, options, buffers, tuning);
}

TEST_F(LearnedTest, ReadsTheInputSizeTheGraphFixesAndNothingFromOtherBytes) {
  const std::string model = DarkModelBytes();
  EXPECT_EQ(OnnxInputSize(model), cv::Size(48, 64));
  // Bytes that are no ONNX graph, or one cut short, say nothing (and read nothing beyond them).
  for (const std::string& bytes :
       {std::string(), std::string("not a model at all"), model.substr(0, model.size() / 2),
        std::string("\x3a\xff\xff\xff\xff\x0f", 6), std::string(64, '\xff')})
    EXPECT_EQ(OnnxInputSize(bytes), cv::Size()) << bytes.size();
}

TEST_F(LearnedTest, RefusesWhatIsNoModelFileAndKeepsTheOneLoaded) {
  std::string error;
  struct Case {
    std::string path;
    const char* says;
  } refused[] = {{(dir_ / "missing.onnx").string(), "cannot read"},
                 {dir_.string(), "cannot read"},  // a folder
                 {Write("text.onnx", "a text file, not a network"), "not a model"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    error.clear();
    EXPECT_EQ(LoadModel(c.path, error), nullptr);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  const std::string path = WriteDarkModel(dir_);
  auto first = LoadModel(path, error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(first->FixedInput(), cv::Size(48, 64));
  EXPECT_EQ(LoadModel(path, error), first) << "the same file is not loaded again";
  // Another file under the same name is another model.
  fs::remove(path);
  Write("dark.onnx", DarkModelBytes() + std::string(8, '\0'));
  auto second = LoadModel(path, error);
  EXPECT_NE(second, first);
}

TEST_F(LearnedTest, MapsTheObjectAndIsSureOfItButNotOfASmearedMap) {
  const Tuning tuning = WithDarkModel();
  ASSERT_NE(tuning.model, nullptr);
  const cv::Mat colour = TexturedScene();
  cv::Mat stage, mask;
  LearnedStage(colour, tuning, stage);
  ASSERT_EQ(stage.type(), CV_8UC1);
  ASSERT_EQ(stage.size(), colour.size());
  EXPECT_GT(stage.at<uchar>(80, 160), 200);   // the dark part
  EXPECT_LT(stage.at<uchar>(10, 10), 50);     // the ground
  LearnedMask(stage, LearnedLevels(tuning).front(), tuning, mask);
  // The light stripe is the object's too: the mask's outline is filled.
  EXPECT_GT(mask.at<uchar>(110, 160), 0);
  std::vector<std::vector<cv::Point>> outlines;
  cv::findContours(mask, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_GT(LearnedCertainty(stage, outlines[0], tuning.learned), 0.7);
  // The same outline on a map that leaves everything half likely: doubtful.
  const cv::Mat smeared(stage.size(), CV_8UC1, cv::Scalar(140));
  EXPECT_LT(LearnedCertainty(smeared, outlines[0], tuning.learned),
            CurrentTuning().judge.good_score);
  // Without a model the row marks nothing.
  cv::Mat none;
  LearnedStage(colour, CurrentTuning(), none);
  EXPECT_EQ(cv::countNonZero(none), 0);
}

TEST_F(LearnedTest, AutoTakesTheNetworksObjectWhenAModelIsNamed) {
  const Tuning tuning = WithDarkModel();
  ASSERT_NE(tuning.model, nullptr);
  const cv::Mat colour = TexturedScene();
  Choice c = AutoTight(colour, {250, 255, 0}, tuning);  // settings that find nothing worth a cut
  ASSERT_TRUE(c.found);
  EXPECT_EQ(c.options.detect, Detector::kLearned);
  EXPECT_NE(c.reason.find(RowOf(Detector::kLearned).words), std::string::npos) << c.reason;
  EXPECT_GE(c.score, CurrentTuning().judge.good_score);
  const Rectangle& cut = c.pieces.at(0).rect;
  EXPECT_NEAR(cut.Min.x, 100, 3);
  EXPECT_NEAR(cut.Min.y, 60, 3);
  EXPECT_NEAR(cut.Max.x, 220, 3);
  EXPECT_NEAR(cut.Max.y, 170, 3);
}

// A network unsure of its object does not decide alone: the made-up one leaves a gray square
// three quarters likely, while the other detectors cut that square on light paper surely.
TEST_F(LearnedTest, AnUnsureNetworkGivesWayToAGoodCutOfTheOthers) {
  const Tuning tuning = WithDarkModel();
  ASSERT_NE(tuning.model, nullptr);
  cv::Mat colour(240, 320, CV_8UC3, cv::Scalar(232, 236, 240));
  cv::rectangle(colour, cv::Rect(90, 50, 130, 120), cv::Scalar::all(105), cv::FILLED);
  Choice c = AutoTight(colour, {250, 255, 0}, tuning);
  ASSERT_TRUE(c.found);
  EXPECT_NE(c.options.detect, Detector::kLearned) << c.reason;
  EXPECT_GE(c.score, CurrentTuning().judge.good_score) << "the two agree: no doubt";
  EXPECT_GE(BoxIoU(c.pieces.at(0).rect, Rectangle{{90, 50}, {220, 170}}), 0.95);
}

// A real network, where scripts/test could fetch one (OUTCROP_TEST_MODEL names its file): on a
// ground of wavy grain lit unevenly, a dark bottle with a white label and a red spot, which the
// detectors that learn the ground from the border split into its parts.
TEST_F(LearnedTest, ARealNetworkCutsAnObjectWithLightAndDarkPartsFromATexturedGround) {
  const char* file = std::getenv("OUTCROP_TEST_MODEL");
  if (!file || !*file) GTEST_SKIP() << "no model file named by OUTCROP_TEST_MODEL";
  std::string error;
  Tuning tuning = CurrentTuning();
  tuning.model = LoadModel(file, error);
  ASSERT_NE(tuning.model, nullptr) << error;
  cv::Mat colour(360, 480, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < colour.rows; ++y)
    for (int x = 0; x < colour.cols; ++x) {
      const double v =
          150 + 25 * std::sin(x * 0.07 + 3 * std::sin(y * 0.02)) + rng.gaussian(10) - 0.08 * y;
      colour.at<cv::Vec3b>(y, x) = {cv::saturate_cast<uchar>(v * 0.6),
                                    cv::saturate_cast<uchar>(v * 0.8), cv::saturate_cast<uchar>(v)};
    }
  cv::ellipse(colour, {240, 190}, {70, 120}, 0, 0, 360, cv::Scalar(30, 60, 20), cv::FILLED);
  cv::rectangle(colour, cv::Rect(175, 160, 130, 60), cv::Scalar::all(245), cv::FILLED);
  cv::circle(colour, {240, 190}, 18, cv::Scalar(40, 40, 200), cv::FILLED);
  Choice c = AutoTight(colour, {127, 255, 0}, tuning);
  ASSERT_TRUE(c.found);
  EXPECT_EQ(c.options.detect, Detector::kLearned) << c.reason;
  EXPECT_GE(c.score, CurrentTuning().judge.good_score);
  EXPECT_GE(BoxIoU(c.pieces.at(0).rect, Rectangle{{170, 70}, {311, 311}}), 0.95);
}

}  // namespace
}  // namespace outcrop
