// What a batch run reports beyond /getstatu, against a real server: each file's outcome, the
// thumbnails of the cut-outs it wrote (and nothing else), cancelling a run, and the trial on the
// first files that writes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "support/preview.h"
#include "support/test_http.h"
#include "util/base64.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs batches over folders of generated pictures on a live server and checks that its answers
// agree with each other and with the disk. Block draws one bright rectangle on black, so the
// expected cut-out has exactly that rectangle's size, and MakeMixedFolder combines such pictures
// into a folder covering several outcomes. The tests post a batch, then read /outcomes,
// /outcome-thumb and /getstatu, which describe the latest run. A trial through /try must leave
// those answers as they were.
cv::Mat Block(cv::Size size, cv::Rect block) {
  cv::Mat image(size, CV_8UC3, cv::Scalar::all(0));
  // The values are in BGR order; OpenCV's usual gray weights give 0.114*90 + 0.587*160 +
  // 0.299*220, about 170, well above a threshold of 127.
  image(block).setTo(cv::Scalar(90, 160, 220));
  return image;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
// calling test.
void Write(const fs::path& p, const cv::Mat& image) { ASSERT_TRUE(cv::imwrite(p.string(), image)); }

// One file of each kind, in the order a run takes them (PNG files by name).
void MakeMixedFolder(const fs::path& dir) {
  // This also creates the folder itself, so it has to come before the writes. The directory
  // occupying the name d.png is what makes saving that cut-out fail.
  fs::create_directories(dir / "crop" / "d.png");            // a folder where d's cut-out would go
  Write(dir / "a.png", Block({100, 80}, {10, 20, 40, 30}));  // cropped
  Write(dir / "b.png", cv::Mat(60, 50, CV_8UC3, cv::Scalar::all(255)));  // light: the whole frame
  WriteFile(dir / "c.png", "not an image\n");                            // unreadable
  Write(dir / "d.png", Block({100, 80}, {5, 5, 20, 20}));                // cut, not written
  // The position matters: the files before e.png get an outcome of their own, and f.png must sort
  // after it to be reported as not reached.
  Write(dir / "e.png", cv::Mat(60, 60, CV_8UC3, cv::Scalar::all(0)));    // no contour: stops
  Write(dir / "f.png", Block({100, 80}, {10, 20, 40, 30}));              // never reached
}

class OutcomesTest : public ::testing::Test {
 protected:
  json Get(const std::string& target) {
    HttpResult r = Http(server_.port(), "GET", target);
    EXPECT_EQ(r.status, 200) << target;
    return json::parse(r.body, nullptr, false);
  }
  // Gives the full path, because the record is expected to repeat the folder as it was sent and to
  // list files beneath it.
  std::string In(const std::string& name) { return (work_.path() / name).string(); }

  TempWorkDir work_;
  TestServer server_;
};

TEST_F(OutcomesTest, EveryFileOfARunHasItsOutcomeAndEveryWrittenCutOutItsThumbnail) {
  EXPECT_EQ(Get("/outcomes"), json::parse(R"({"running":false,"run":0,"dir":"",
      "whole_share":0.98,"speck_share":0.005,"kinds":["pending","cropped","whole frame",
      "unreadable","unwritable","stopped","not reached","cancelled","no object found",
      "damaged"],
      "files":[]})"));
  MakeMixedFolder("m");
  EXPECT_EQ(server_.Post("/batch", BatchBody(In("m"))).status, 500);  // e.png stops the run
  json run = Get("/outcomes");
  EXPECT_FALSE(run["running"]);
  EXPECT_EQ(run["run"], 1);
  EXPECT_EQ(run["dir"], In("m"));
  const struct {
    const char* name;
    const char* outcome;
    json source, cut;
    bool thumb;
  } expected[] = {
      {"a.png", "cropped", {100, 80}, {40, 30}, true},
      {"b.png", "whole frame", {50, 60}, {50, 60}, true},
      {"c.png", "unreadable", nullptr, nullptr, false},
      {"d.png", "unwritable", {100, 80}, {20, 20}, false},
      {"e.png", "stopped", {60, 60}, nullptr, false},
      {"f.png", "not reached", nullptr, nullptr, false},
  };
  ASSERT_EQ(run["files"].size(), std::size(expected)) << run;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const json& f = run["files"][i];
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(f["path"], (work_.path() / "m" / e.name).string());
    EXPECT_EQ(f["outcome"], e.outcome);
    EXPECT_EQ(f.value("source", json()), e.source);
    EXPECT_EQ(f.value("cut", json()), e.cut);
    EXPECT_EQ(f["thumb"], e.thumb);
    HttpResult thumb = Http(server_.port(), "GET", "/outcome-thumb?i=" + std::to_string(i));
    EXPECT_EQ(thumb.status, e.thumb ? 200 : 404);
    if (!e.thumb) continue;
    EXPECT_EQ(thumb.Header("Content-Type"), "image/jpeg");
    cv::Mat picture = DecodeImage(thumb.body, cv::IMREAD_COLOR);
    EXPECT_EQ(picture.cols, e.cut[0].get<int>());
    EXPECT_EQ(picture.rows, e.cut[1].get<int>());
  }
  // /getstatu says what it always said.
  HttpResult status = Http(server_.port(), "GET", "/getstatu");
  EXPECT_NE(status.body.find("a.png\",\"statu\":true}"), std::string::npos) << status.body;
  EXPECT_NE(status.body.find("d.png\",\"statu\":false}"), std::string::npos) << status.body;
}

TEST_F(OutcomesTest, ThumbnailsAreScaledDownAndServedOnlyByIndexIntoTheLastRun) {
  fs::create_directory("big");
  Write("big/a.png", Block({1200, 900}, {100, 100, 1000, 600}));
  EXPECT_EQ(server_.Post("/batch", BatchBody(In("big"))).body, "ok");
  HttpResult thumb = Http(server_.port(), "GET", "/outcome-thumb?i=0");
  ASSERT_EQ(thumb.status, 200);
  cv::Mat picture = DecodeImage(thumb.body, cv::IMREAD_COLOR);
  // The cut-out is 1000 by 600, so the longer side shrinks from 1000 to 128; only that side is
  // checked, which leaves the rounding of the other one open.
  EXPECT_EQ(std::max(picture.cols, picture.rows), 128);
  // Only index 0 exists. The rest cover an index just past the end, a huge one, a negative one, a
  // repeated, empty or absent parameter, and paths. Even %30, the percent-encoded form of 0, gets
  // 404.
  for (const char* target : {"/outcome-thumb?i=1", "/outcome-thumb?i=99999999999",
                             "/outcome-thumb?i=-1", "/outcome-thumb?i=0&i=1", "/outcome-thumb?i=",
                             "/outcome-thumb", "/outcome-thumb?path=big/crop/a.png",
                             "/outcome-thumb?i=../a.png", "/outcome-thumb?i=%30"}) {
    EXPECT_EQ(Http(server_.port(), "GET", target).status, 404) << target;
  }
  // The next run's record replaces the last one's.
  fs::create_directory("none");
  // An empty folder is still a run that succeeds, and its empty record makes index 0 invalid.
  EXPECT_EQ(server_.Post("/batch", BatchBody(In("none"))).body, "ok");
  EXPECT_EQ(Http(server_.port(), "GET", "/outcome-thumb?i=0").status, 404);
}

TEST_F(OutcomesTest, CancelStopsTheRunBeforeItsNextFile) {
  EXPECT_EQ(server_.Post("/cancel").body, "no run");
  const int count = 40;
  fs::create_directory("many");
  // The run has to last long enough for a poll to see one finished file and still have files left
  // to cancel, hence many large pictures.
  cv::Mat image = Block({800, 800}, {20, 20, 700, 700});
  for (int i = 0; i < count; ++i) Write("many/" + std::to_string(100 + i) + ".png", image);
  auto run =
      std::async(std::launch::async, [&] { return server_.Post("/batch", BatchBody("many")); });
  // Bounded by the run: once it has answered nothing is left to cancel.
  bool asked = false;
  // The wait is both the pause between polls and the exit when the run has already answered.
  while (!asked && run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    json status = json::parse(Http(server_.port(), "GET", "/getstatu").body);
    // Cancelling only after the first file is marked done guarantees at least one cropped file
    // below. The array check comes first, as f may not hold a list yet.
    if (status["f"].is_array() && !status["f"].empty() && status["f"][0]["statu"] == true)
      asked = server_.Post("/cancel").body == "cancelling";
  }
  ASSERT_TRUE(asked) << "the run ended before it could be cancelled";
  EXPECT_EQ(run.get().body, "cancelled");
  json status = json::parse(Http(server_.port(), "GET", "/getstatu").body);
  EXPECT_FALSE(status["statu"]);
  json run_record = Get("/outcomes");
  int cropped = 0, cancelled = 0;
  // Three views must agree for each file: the flag in /getstatu, the cut-out on disk and the
  // outcome in the record. The counters also prove the order, cropped files first and then only
  // cancelled ones.
  for (size_t i = 0; i < count; ++i) {
    const json& f = run_record["files"][i];
    bool done = status["f"][i]["statu"];
    std::string name = fs::path(f["path"].get<std::string>()).filename().string();
    EXPECT_EQ(fs::exists("many/crop/" + name), done) << name;
    if (done) {
      EXPECT_EQ(f["outcome"], "cropped");
      EXPECT_EQ(cancelled, 0) << "a file cropped after one was cancelled";
      ++cropped;
    } else {
      EXPECT_EQ(f["outcome"], "cancelled");
      ++cancelled;
    }
  }
  EXPECT_GE(cropped, 1);
  EXPECT_GE(cancelled, 1);
  EXPECT_EQ(server_.Post("/cancel").body, "no run");
  // A cancel belongs to its run: the next one goes through, under the next number.
  EXPECT_EQ(server_.Post("/batch", BatchBody("many")).body, "ok");
  // The cancelled run took number 1, while the cancel requests that found no run used up no
  // number.
  EXPECT_EQ(Get("/outcomes")["run"], 2);
}

TEST_F(OutcomesTest, CancelObeysTheSiteGuard) {
  // The Host names this server but the Origin names another site. No run is active, so a request
  // let through would have answered "no run" instead of 403.
  std::string host = "localhost:" + std::to_string(server_.port());
  HttpResult r = Http(server_.port(), "POST", "/cancel", "",
                      {{"Host", host}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(r.status, 403);
}

// One file of the last run cut again alone with settings of its own: its cut-out is written in
// its place, its status and outcome are replaced and say so, and the other files are left as the
// run left them; a file the run did not list and settings that cut nothing are refused.
TEST_F(OutcomesTest, RecropWritesOneFileOfTheLastRunAgainAlone) {
  fs::create_directory(work_.path() / "r");
  cv::Mat two = Block({120, 90}, {10, 10, 60, 50});
  two(cv::Rect(90, 60, 20, 20)).setTo(cv::Scalar(90, 160, 220));
  Write(work_.path() / "r" / "a.png", two);
  Write(work_.path() / "r" / "b.png", Block({100, 80}, {20, 20, 30, 30}));
  ASSERT_EQ(server_.Post("/batch", BatchBody(In("r"))).body, "ok");
  EXPECT_EQ(cv::imread(In("r/crop/a.png")).size(), cv::Size(60, 50));
  const json b_before = Get("/outcomes")["files"][1];

  // The second-largest outline instead: the small block. The file may be named otherwise than the
  // run listed it.
  std::string body = BatchBody(In("r"), 127, 255, 0, 1);
  body.pop_back();
  const std::string a = body + ",\"demo\":" + json(In("r/./a.png")).dump() + "}";
  HttpResult res = server_.Post("/recrop", a);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "cropped");
  EXPECT_EQ(cv::imread(In("r/crop/a.png")).size(), cv::Size(20, 20));
  json files = Get("/outcomes")["files"];
  EXPECT_EQ(files[0]["cut"], json::parse("[20,20]"));
  EXPECT_EQ(files[0]["by_hand"], true);
  EXPECT_EQ(files[1], b_before);
  EXPECT_EQ(Get("/getstatu")["f"][0]["statu"], true);

  const std::string elsewhere = body + ",\"demo\":" + json(In("r/../x.png")).dump() + "}";
  EXPECT_EQ(server_.Post("/recrop", elsewhere).status, 404);
  std::string far = BatchBody(In("r"), 127, 255, 0, 7);
  far.pop_back();
  res = server_.Post("/recrop", far + ",\"demo\":" + json(In("r/a.png")).dump() + "}");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(cv::imread(In("r/crop/a.png")).size(), cv::Size(20, 20)) << "left as it was";
}

TEST_F(OutcomesTest, TryingTheFirstFilesWritesNothingAndLeavesTheRunRecordAlone) {
  MakeMixedFolder("m");
  // Without the blocking folder, d.png is no longer a special case, and any crop folder found
  // later must have come from the trial.
  fs::remove_all("m/crop");
  // A run over a folder that does not exist answers ok too, and gives the trial an existing record
  // to leave untouched.
  EXPECT_EQ(server_.Post("/batch", BatchBody(In("none"))).body, "ok");
  std::string status_before = Http(server_.port(), "GET", "/getstatu").body;
  json outcomes_before = Get("/outcomes");

  HttpResult r = server_.Post("/try", BatchBody(In("m")));
  ASSERT_EQ(r.status, 200);
  json trial = json::parse(r.body);
  EXPECT_EQ(trial["total"], 6);
  // The trial covers four of the six files, so e.png, which would stop it, is not reached. d.png
  // counts as cropped since nothing is saved.
  const char* expected[] = {"cropped", "whole frame", "unreadable", "cropped"};
  ASSERT_EQ(trial["files"].size(), std::size(expected)) << trial;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const json& f = trial["files"][i];
    EXPECT_EQ(f["outcome"], expected[i]) << f["path"];
    // Thumbnails travel inside the JSON as Base64; a failed decode becomes an empty string, which
    // fails the next check for every file but the unreadable one.
    std::string thumb = Base64Decode(f["thumb"].get<std::string>()).value_or("");
    EXPECT_EQ(thumb.empty(), expected[i] == std::string("unreadable")) << f["path"];
    if (!thumb.empty()) {
      EXPECT_EQ(DecodeImage(thumb, cv::IMREAD_COLOR).cols, f["cut"][0].get<int>());
    }
  }
  EXPECT_FALSE(fs::exists("m/crop"));
  EXPECT_EQ(Http(server_.port(), "GET", "/getstatu").body, status_before);
  EXPECT_EQ(Get("/outcomes"), outcomes_before);

  // A rank no file has is what would stop a run.
  json stop = json::parse(server_.Post("/try", BatchBody(In("m"), 127, 255, 0, 5)).body);
  // a.png holds a single block, so rank 5 does not exist and the very first file reports the stop.
  EXPECT_EQ(stop["files"][0]["outcome"], "stopped");
  EXPECT_FALSE(fs::exists("m/crop"));
}

}  // namespace
}  // namespace outcrop::testing
