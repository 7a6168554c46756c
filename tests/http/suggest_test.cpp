// The options beyond the chain against a real server: the tight box on the Box and Crop steps,
// suggested settings on scenes made here (never the whole frame nor a speck, the object's own box
// first), and settings per file in a batch (a file the given settings miss gets its own, a file
// with nothing in it is "no object found" and the run goes on), all without changing what the
// chain answers when none of the new keys is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "support/preview.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::TempWorkDir;
using testing::TestServer;

// A product photo: a ground with a light fall-off, noise, and an object with a soft shadow. The
// object is an ellipse turned by angle degrees, so its own box is much smaller than the upright
// box of its turned minimum-area rectangle would be for a turned rectangle; true_box gets its box.
struct Scene {
  cv::Scalar ground;
  cv::Scalar object;
  double angle;
};

cv::Mat Photo(const Scene& s, cv::Size size, cv::Rect& true_box, unsigned seed = 1) {
  cv::Mat img(size, CV_8UC3, s.ground);
  // A sweep: the ground darkens a little towards the bottom.
  for (int y = 0; y < size.height; ++y) img.row(y) -= cv::Scalar::all(20.0 * y / size.height);
  cv::Point centre(size.width * 3 / 5, size.height * 2 / 5);
  cv::Size axes(size.width / 6, size.height / 9);
  cv::Mat shadow = cv::Mat::zeros(size, CV_8UC1);
  cv::ellipse(shadow, centre + cv::Point(12, 14), axes, s.angle, 0, 360, cv::Scalar(60), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(), 9);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) img.at<cv::Vec3b>(y, x) *= 1.0 - shadow.at<uchar>(y, x) / 255.0;
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  cv::ellipse(mask, centre, axes, s.angle, 0, 360, cv::Scalar(255), cv::FILLED);
  img.setTo(s.object, mask);
  cv::Mat noise(size, CV_16SC3);
  cv::theRNG().state = seed;
  cv::randn(noise, 0, 4);
  cv::Mat out;
  img.convertTo(out, CV_16SC3);
  out += noise;
  out.convertTo(img, CV_8UC3);
  true_box = cv::boundingRect(mask);
  return img;
}

double IoU(cv::Rect a, cv::Rect b) {
  double i = (a & b).area();
  return i / (a.area() + b.area() - i);
}

cv::Rect RectOf(const nlohmann::json& r) { return {r[0], r[1], r[2], r[3]}; }

void Write(const fs::path& p, const cv::Mat& image) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(p.extension().string(), image, bytes));
  testing::WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

std::string LoadBody(const fs::path& p) { return nlohmann::json{{"demo", p.string()}}.dump(); }

TEST(TightBoxTest, TheBoxStepDrawsAndTheCropCutsTheOutlinesOwnBox) {
  TempWorkDir dir;
  cv::Rect truth;
  cv::Mat photo = Photo({cv::Scalar(40, 40, 40), cv::Scalar(230, 230, 230), 35}, {400, 300}, truth);
  Write(dir.path() / "p.png", photo);
  TestServer server;
  ASSERT_EQ(server.Post("/load", LoadBody(dir.path() / "p.png")).status, 200);
  const std::string chain = R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":0})";
  for (const char* route : {"/gray", "/binary", "/ContourArea", "/MinAreaRect"})
    ASSERT_EQ(server.Post(route, chain + "}").status, 200) << route;
  // Without the key, the Part's box: the upright box around the turned rectangle, larger.
  cv::Mat upright = testing::DecodePreview(server.Post("/crop", chain + "}"));
  ASSERT_EQ(server.Post("/MinAreaRect", chain + R"(,"box":"tight"})").status, 200);
  cv::Mat tight = testing::DecodePreview(server.Post("/crop", chain + R"(,"box":"tight"})"));
  EXPECT_NEAR(tight.cols, truth.width, 2);
  EXPECT_NEAR(tight.rows, truth.height, 2);
  EXPECT_GT(upright.cols * upright.rows, tight.cols * tight.rows * 1.15);
}

TEST(SuggestTest, TheBestCandidateIsTheObjectsOwnBoxOnEveryGround) {
  struct Case {
    const char* name;
    Scene scene;
  } cases[] = {
      {"dark disc on light paper", {cv::Scalar(235, 238, 240), cv::Scalar(60, 50, 40), 20}},
      {"light badge on dark cloth", {cv::Scalar(35, 30, 30), cv::Scalar(90, 200, 230), -30}},
      {"dark figure on mid-gray card", {cv::Scalar(128, 128, 128), cv::Scalar(70, 60, 60), 50}},
      {"red print on mid-gray card", {cv::Scalar(125, 125, 125), cv::Scalar(40, 40, 170), 10}},
      {"dark disc on dark cloth", {cv::Scalar(62, 60, 60), cv::Scalar(22, 22, 24), -15}},
  };
  TempWorkDir dir;
  TestServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Rect truth;
    Write(dir.path() / "s.png", Photo(c.scene, {800, 600}, truth));
    ASSERT_EQ(server.Post("/load", LoadBody(dir.path() / "s.png")).status, 200);
    testing::HttpResult res = server.Post("/suggest", "{}");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
    nlohmann::json answer = nlohmann::json::parse(res.body);
    EXPECT_EQ(answer["size"], nlohmann::json({800, 600}));
    const auto& cands = answer["candidates"];
    ASSERT_FALSE(cands.empty());
    EXPECT_LE(cands.size(), 4u);
    EXPECT_GE(IoU(RectOf(cands[0]["rect"]), truth), 0.9) << cands[0].dump();
    for (const auto& cand : cands) {
      cv::Rect r = RectOf(cand["rect"]);
      double share = static_cast<double>(r.area()) / (800 * 600);
      EXPECT_LT(share, 0.98) << cand.dump();
      EXPECT_GE(share, 0.005) << cand.dump();
      // Candidates come by their rank, which the answer does not carry; a later one may be the
      // better-scored cut (a whole ranked with the part it completes, a shadow the object sheds).
      EXPECT_GT(cand["score"].get<double>(), 0) << cand.dump();
      EXPECT_LE(cand["score"].get<double>(), 1) << cand.dump();
      EXPECT_FALSE(cand["reason"].get<std::string>().empty());
      EXPECT_TRUE(cand["settings"].contains("threshold"));
    }
    // Applied through the chain's own steps, the best candidate cuts its rectangle.
    nlohmann::json settings = cands[0]["settings"];
    for (const char* route : {"/gray", "/binary", "/ContourArea", "/MinAreaRect"})
      ASSERT_EQ(server.Post(route, settings.dump()).status, 200) << route;
    cv::Mat cut = testing::DecodePreview(server.Post("/crop", settings.dump()));
    cv::Rect best = RectOf(cands[0]["rect"]);
    EXPECT_EQ(cut.cols, best.width);
    EXPECT_EQ(cut.rows, best.height);
  }
}

TEST(SuggestTest, AnEmptyGroundOrNoPictureSuggestsNothing) {
  TestServer server;
  testing::HttpResult none = server.Post("/suggest", "{}");
  EXPECT_EQ(none.status, 409);
  TempWorkDir dir;
  cv::Mat blank(600, 800, CV_8UC3, cv::Scalar(240, 240, 240));
  cv::Mat noise(blank.size(), CV_8UC3);
  cv::randu(noise, 0, 6);
  blank += noise;
  Write(dir.path() / "blank.png", blank);
  ASSERT_EQ(server.Post("/load", LoadBody(dir.path() / "blank.png")).status, 200);
  nlohmann::json answer = nlohmann::json::parse(server.Post("/suggest", "{}").body);
  for (const auto& cand : answer["candidates"]) {
    cv::Rect r = RectOf(cand["rect"]);
    EXPECT_LT(static_cast<double>(r.area()) / (800 * 600), 0.98) << cand.dump();
    EXPECT_LT(cand["score"].get<double>(), 0.45) << cand.dump();  // nothing worth cutting
  }
  // A load that fails leaves no picture, as the steps see it: nothing to suggest for the last one.
  ASSERT_EQ(server.Post("/load", LoadBody(dir.path() / "gone.png")).body, "\"加载文件错误\"");
  EXPECT_EQ(server.Post("/gray", "{}").status, 500);
  testing::HttpResult gone = server.Post("/suggest", "{}");
  EXPECT_EQ(gone.status, 409);
  EXPECT_EQ(gone.body, R"({"error":"no picture loaded"})");
}

// A suggestion is judged on its own copy of the picture, outside the tuning state's lock: a step
// sent while one is judged is answered before it.
TEST(SuggestTest, AStepIsAnsweredWhileASuggestionIsJudged) {
  TestServer server;
  TempWorkDir dir;
  cv::Mat picture(2000, 3000, CV_8UC3, cv::Scalar(200, 210, 220));
  cv::circle(picture, {1500, 1000}, 600, cv::Scalar(40, 60, 160), cv::FILLED);
  cv::Mat noise(picture.size(), CV_8UC3);
  cv::randu(noise, 0, 12);
  picture += noise;
  Write(dir.path() / "big.png", picture);
  ASSERT_EQ(server.Post("/load", LoadBody(dir.path() / "big.png") ).status, 200);
  auto judged = std::async(std::launch::async, [&] { return server.Post("/suggest", "{}"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the judging
  EXPECT_EQ(server.Post("/gray?fit=64", "{}").status, 200);
  EXPECT_EQ(judged.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the step waited for the suggestion";
  EXPECT_EQ(judged.get().status, 200);
}

TEST(AutoBatchTest, EachFileGetsSettingsThatFindItsObjectAndTheRunGoesOn) {
  TempWorkDir dir;
  fs::create_directory(dir.path() / "in");
  cv::Rect light_truth, dark_truth;
  // 127 binary finds the light badge on dark cloth; the dark figure on gray is all black at 127,
  // which stops a run of the chain alone.
  Write(dir.path() / "in" / "a.png",
        Photo({cv::Scalar(35, 30, 30), cv::Scalar(90, 200, 230), -30}, {640, 480}, light_truth));
  Write(dir.path() / "in" / "b.png",
        Photo({cv::Scalar(112, 112, 112), cv::Scalar(60, 50, 50), 50}, {640, 480}, dark_truth));
  Write(dir.path() / "in" / "c.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)));
  TestServer server;
  const std::string dir_json = nlohmann::json((dir.path() / "in").string()).dump();
  std::string plain = R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":0},"dir":)" + dir_json;
  EXPECT_EQ(server.Post("/batch", plain + "}").status, 500);  // the chain alone stops at b.png
  nlohmann::json outcomes = nlohmann::json::parse(testing::Http(server.port(), "GET", "/outcomes").body);
  EXPECT_FALSE(outcomes["files"][0].contains("settings"));
  EXPECT_FALSE(outcomes["files"][0].contains("box"));
  fs::remove_all(dir.path() / "in" / "crop");

  testing::HttpResult res = server.Post("/batch", plain + R"(,"auto":true,"box":"tight"})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  outcomes = nlohmann::json::parse(testing::Http(server.port(), "GET", "/outcomes").body);
  const auto& files = outcomes["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["outcome"], "cropped");
  EXPECT_EQ(files[0]["suggested"], false);
  EXPECT_GE(IoU(RectOf(files[0]["box"]), light_truth), 0.9) << files[0].dump();
  EXPECT_EQ(files[1]["outcome"], "cropped");
  EXPECT_EQ(files[1]["suggested"], true);
  EXPECT_GE(IoU(RectOf(files[1]["box"]), dark_truth), 0.9) << files[1].dump();
  EXPECT_TRUE(files[1]["settings"].contains("threshold"));
  // How sure the judge is of each cut, and whether it is for the user to check: both sure here.
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(files[k].contains("confidence")) << files[k].dump();
    EXPECT_GE(files[k]["confidence"].get<double>(), 0.45) << files[k].dump();
    EXPECT_LE(files[k]["confidence"].get<double>(), 1.0);
    EXPECT_EQ(files[k]["review"], false) << files[k].dump();
    if (files[k].contains("lead")) {
      EXPECT_LE(files[k]["lead"].get<double>(), files[k]["confidence"].get<double>());
    }
  }
  EXPECT_FALSE(files[2].contains("confidence")) << "no cut, nothing to be sure of";
  EXPECT_EQ(files[2]["outcome"], "no object found");
  cv::Mat written = cv::imread((dir.path() / "in" / "crop" / "b.png").string());
  EXPECT_EQ(written.cols, files[1]["box"][2].get<int>());
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "crop" / "c.png"));
  nlohmann::json status = nlohmann::json::parse(testing::Http(server.port(), "GET", "/getstatu").body);
  EXPECT_EQ(status["f"][0]["statu"], true);
  EXPECT_EQ(status["f"][1]["statu"], true);
  EXPECT_EQ(status["f"][2]["statu"], false);
  EXPECT_EQ(status["statu"], true);

  // The trial takes the same keys and writes nothing.
  fs::remove_all(dir.path() / "in" / "crop");
  nlohmann::json trial = nlohmann::json::parse(
      server.Post("/try", plain + R"(,"auto":true,"box":"tight"})").body);
  EXPECT_EQ(trial["files"][1]["outcome"], "cropped");
  EXPECT_EQ(trial["files"][2]["outcome"], "no object found");
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "crop"));
}

}  // namespace
}  // namespace outcrop
