// Scanned prints against a real server: every print of a flatbed page (a white-bordered one
// included, dust and the lid's dark strip left out) written as crop/objects/NAME.EXT/NAME-1.EXT, … in
// reading order, each turned upright to its own size; the margin; and the Part's single cut-out
// unchanged without the keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::TempWorkDir;
using testing::TestServer;

struct Print {
  cv::Point2f centre;
  cv::Size size;  // unturned
  float angle;    // degrees, counter-clockwise on the page as it is seen
  bool border;    // a white border a few pixels wide
};

// An off-white page with noise, dust and a dark strip along the top, and the prints on it.
cv::Mat Scan(cv::Size page, const std::vector<Print>& prints) {
  cv::Mat img(page, CV_8UC3, cv::Scalar(226, 236, 240));
  cv::rectangle(img, cv::Rect(0, 0, page.width, page.height / 60), cv::Scalar(70, 70, 70), cv::FILLED);
  for (const Print& p : prints) {
    // The print's picture: a gradient with a few shapes, light near its edges in places.
    cv::Mat pic(p.size, CV_8UC3);
    for (int y = 0; y < pic.rows; ++y)
      for (int x = 0; x < pic.cols; ++x)
        pic.at<cv::Vec3b>(y, x) = {static_cast<uchar>(60 + 150 * x / pic.cols),
                                   static_cast<uchar>(90 + 100 * y / pic.rows), 120};
    cv::circle(pic, {pic.cols / 3, pic.rows / 2}, pic.rows / 4, cv::Scalar(30, 40, 200), cv::FILLED);
    if (p.border) cv::rectangle(pic, cv::Rect(0, 0, pic.cols, pic.rows), cv::Scalar(250, 250, 250), 9);
    // Turned onto the page: the picture's pixels mapped around the print's centre.
    cv::Mat turn = cv::getRotationMatrix2D({pic.cols / 2.0f, pic.rows / 2.0f}, p.angle, 1.0);
    turn.at<double>(0, 2) += p.centre.x - pic.cols / 2.0;
    turn.at<double>(1, 2) += p.centre.y - pic.rows / 2.0;
    cv::Mat mask(pic.size(), CV_8UC1, cv::Scalar(255)), placed, placed_mask;
    cv::warpAffine(pic, placed, turn, page, cv::INTER_LINEAR);
    cv::warpAffine(mask, placed_mask, turn, page, cv::INTER_LINEAR);
    placed.copyTo(img, placed_mask > 128);
  }
  for (int i = 0; i < 40; ++i)  // dust
    cv::circle(img, {(i * 397) % page.width, (i * 211) % page.height}, 1 + i % 2, cv::Scalar(90, 90, 90), cv::FILLED);
  cv::Mat noise(page, CV_8UC3);
  cv::randn(noise, 0, 2);
  img += noise;
  return img;
}

void Write(const fs::path& p, const cv::Mat& image) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(p.extension().string(), image, bytes));
  testing::WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

std::string Body(const fs::path& dir, const std::string& extra) {
  return R"({"threshold":{"thresh":48,"maxvalue":255,"threshold_type":0},"dir":)" +
         nlohmann::json(dir.string()).dump() + extra + "}";
}

TEST(ScanTest, EveryPrintIsWrittenStraightInReadingOrder) {
  TempWorkDir dir;
  fs::create_directory(dir.path() / "in");
  // Reading order: the top row left to right (the right one a little higher), then the bottom.
  const std::vector<Print> prints = {
      {{300, 260}, {360, 240}, -6, true},
      {{760, 240}, {300, 220}, 4, false},
      {{520, 800}, {420, 300}, 0.5f, true},
  };
  Write(dir.path() / "in" / "page.png", Scan({1000, 1100}, prints));
  TestServer server;
  auto res = server.Post("/batch", Body(dir.path() / "in", R"(,"detect":"scan","objects":"all","straighten":true)"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  for (size_t k = 0; k < prints.size(); ++k) {
    SCOPED_TRACE(k + 1);
    cv::Mat cut = cv::imread((dir.path() / "in" / "crop" / "objects" / "page.png" / ("page-" + std::to_string(k + 1) + ".png")).string());
    ASSERT_FALSE(cut.empty());
    // Its own size, not the upright box of a turned print, and never a quarter turn.
    EXPECT_NEAR(cut.cols, prints[k].size.width, 0.02 * prints[k].size.width);
    EXPECT_NEAR(cut.rows, prints[k].size.height, 0.02 * prints[k].size.height);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "crop" / "objects" / "page.png" / "page-4.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "crop" / "page.png"));
  nlohmann::json files = nlohmann::json::parse(testing::Http(server.port(), "GET", "/outcomes").body)["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["objects"], 3);
  for (size_t k = 0; k < prints.size(); ++k) {
    // The image's y axis points down, so a print turned counter-clockwise has a negative angle.
    EXPECT_NEAR(files[0]["pieces"][k]["angle"].get<double>(), -prints[k].angle, 0.5) << files[0].dump();
  }
  nlohmann::json status = nlohmann::json::parse(testing::Http(server.port(), "GET", "/getstatu").body);
  EXPECT_EQ(status["f"][0]["statu"], true);

  // Settings per file finds the prints without a detector or threshold named.
  fs::remove_all(dir.path() / "in" / "crop");
  res = server.Post("/batch", R"({"dir":)" + nlohmann::json((dir.path() / "in").string()).dump() +
                                  R"(,"auto":true,"objects":"all","straighten":true})");
  ASSERT_EQ(res.status, 200);
  for (size_t k = 1; k <= prints.size(); ++k)
    EXPECT_TRUE(fs::exists(dir.path() / "in" / "crop" / "objects" / "page.png" / ("page-" + std::to_string(k) + ".png"))) << k;
}

TEST(ScanTest, SuggestionsOfferScannedPrintsForAScan) {
  TempWorkDir dir;
  Write(dir.path() / "page.png", Scan({1000, 1100}, {{{300, 260}, {360, 240}, -6, true},
                                                     {{700, 760}, {300, 220}, 4, false}}));
  TestServer server;
  ASSERT_EQ(server.Post("/load", nlohmann::json{{"demo", (dir.path() / "page.png").string()}}.dump()).status, 200);
  nlohmann::json answer = nlohmann::json::parse(server.Post("/suggest", "{}").body);
  ASSERT_FALSE(answer["candidates"].empty());
  const auto& first = answer["candidates"][0];
  EXPECT_EQ(first["settings"]["detect"], "scan") << first.dump();
  EXPECT_EQ(first["settings"]["objects"], "all");
  EXPECT_EQ(first["settings"]["straighten"], true);
  EXPECT_EQ(first["reason"], "2 prints on a scanned page: every print, straightened");
  // The tuner's steps with those settings number both prints and show both, straightened.
  std::string settings = first["settings"].dump();
  for (const char* route : {"/gray", "/binary", "/ContourArea", "/MinAreaRect"})
    ASSERT_EQ(server.Post(route, settings).status, 200) << route;
  EXPECT_EQ(server.Post("/crop", settings).status, 200);
}

TEST(ScanTest, AMarginWidensEachCutOutWithinThePicture) {
  TempWorkDir dir;
  fs::create_directory(dir.path() / "in");
  Write(dir.path() / "in" / "a.png", Scan({600, 500}, {{{300, 250}, {300, 200}, 0, false}}));
  TestServer server;
  ASSERT_EQ(server.Post("/batch", Body(dir.path() / "in", R"(,"detect":"scan","margin":20,"box":"tight"})")).status, 200);
  cv::Mat cut = cv::imread((dir.path() / "in" / "crop" / "a.png").string());
  EXPECT_NEAR(cut.cols, 340, 3);
  EXPECT_NEAR(cut.rows, 240, 3);
  // A margin wider than the picture stops at its edges.
  ASSERT_EQ(server.Post("/batch", Body(dir.path() / "in", R"(,"detect":"scan","margin":5000,"box":"tight"})")).status, 200);
  cut = cv::imread((dir.path() / "in" / "crop" / "a.png").string());
  EXPECT_EQ(cut.size(), cv::Size(600, 500));
}

}  // namespace
}  // namespace outcrop
