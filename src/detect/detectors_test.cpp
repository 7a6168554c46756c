// The table of detectors: every detector has one row, found by its id and by its key's name, and
// each row's stage and mask work on a picture as the chain calls them.
#include "detect/detectors.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <set>
#include <string>

#include "detect/analysis.h"
#include "detect/learned.h"
#include "support/dark_model.h"

namespace outcrop {
namespace {

TEST(Detectors, EachHasOneRowFoundByItsIdAndItsName) {
  std::set<std::string> names;
  std::set<int> ids;
  for (const DetectorRow& row : Detectors()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(ids.insert(static_cast<int>(row.id)).second) << row.name;
    EXPECT_EQ(&RowOf(row.id), &row);
    EXPECT_EQ(ParseDetectorName(row.name), row.id);
    EXPECT_STREQ(DetectorName(row.id), row.name);
    EXPECT_NE(std::string(row.label), "") << row.name;
    EXPECT_NE(std::string(row.hint), "") << row.name;
  }
  EXPECT_EQ(Detectors().front().id, Detector::kThreshold);  // the chain's own comes first
  EXPECT_EQ(ParseDetectorName("Ground"), std::nullopt);      // the binder lowers the case first
  EXPECT_EQ(ParseDetectorName(""), std::nullopt);
}

TEST(Detectors, EachRowsStageAndMaskFindADarkSquareOnLightPaper) {
  cv::Mat colour(240, 320, CV_8UC3, cv::Scalar(225, 230, 235));
  cv::rectangle(colour, cv::Rect(110, 70, 100, 100), cv::Scalar(40, 50, 60), cv::FILLED);
  // A row that runs a model runs the made-up one, which takes dark for object.
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string error;
  Tuning tuning = CurrentTuning();
  tuning.model = LoadModel(testing::WriteDarkModel(dir), error);
  ASSERT_NE(tuning.model, nullptr) << error;
  for (const DetectorRow& row : Detectors()) {
    SCOPED_TRACE(row.name);
    cv::Mat stage, mask;
    row.stage(colour, row.model ? tuning : CurrentTuning(), stage);
    ASSERT_EQ(stage.type(), CV_8UC1);
    EXPECT_EQ(stage.size(), row.small ? AnalysisSize(colour.size()) : colour.size());
    std::vector<Threshold> levels = row.levels(CurrentTuning());
    // The chain's own stage is gray: the square is dark, so an inverted threshold finds it.
    Threshold t = levels.empty() ? Threshold{127, 255, 1} : levels.front();
    row.mask(stage, t, CurrentTuning(), mask);
    ASSERT_EQ(mask.size(), stage.size());
    // Inside the square is object, the paper's corners are not.
    EXPECT_GT(mask.at<uchar>(120, 160), 0);
    EXPECT_EQ(mask.at<uchar>(5, 5), 0);
  }
}

}  // namespace
}  // namespace outcrop
