// The real program under load: many clients run whole tuning chains and poll the batch status
// while a batch over a few hundred files runs. Every answer must be what its request asked for,
// every file must be cropped once with a complete cut-out, and threads and memory must come back
// near where they started. Bounded in count and time, loopback only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/preview.h"
#include "support/program.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int kClients = 16;
constexpr int kBatchFiles = 300;
constexpr int kMinChains = 5;   // each client's chains, at least, and while the batch runs
constexpr int kMaxChains = 40;  // and at most, so the test ends however fast the batch is
constexpr auto kClientTimeLimit = seconds(120);

// The tuning images differ in size; each object lies inside the smallest image, so that a box kept
// from any image cuts a non-empty region out of any other when clients interleave.
struct TuningImage {
  cv::Size size;
  cv::Rect object;
};
const TuningImage kTuning[] = {
    {{160, 120}, {12, 14, 60, 40}},
    {{200, 150}, {16, 17, 70, 48}},
    {{240, 180}, {20, 20, 80, 56}},
    {{280, 210}, {24, 23, 90, 64}},
};

// A white object and a smaller white square on black: rank 0 is the object.
cv::Mat Picture(cv::Size size, cv::Rect object) {
  cv::Mat m(size, CV_8UC3, cv::Scalar(0, 0, 0));
  m(object).setTo(cv::Scalar(255, 255, 255));
  m(cv::Rect(size.width - 9, size.height - 9, 5, 5)).setTo(cv::Scalar(255, 255, 255));
  return m;
}

// The batch files: three formats and objects of varying size, so a cut-out tells its source.
struct BatchFile {
  std::string name;
  cv::Rect object;
};
std::vector<BatchFile> BatchFiles() {
  std::vector<BatchFile> files;
  const char* exts[] = {".png", ".jpg", ".bmp"};
  for (int i = 0; i < kBatchFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d%s", i, exts[i % 3]);
    files.push_back({name, cv::Rect(5 + i % 20, 4 + i % 15, 20 + i % 37, 12 + i % 29)});
  }
  return files;
}
const cv::Size kBatchSize(320, 240);

// The size of the cut-out the chain should make of an image, straight from OpenCV: the upright box
// of the largest contour's minimum-area rectangle, inside the image. Float rounding in the
// rectangle can make it a pixel wider than the object itself.
cv::Size ExpectedCut(const cv::Mat& colour) {
  cv::Mat gray, binary;
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, binary, 127, 255, cv::THRESH_BINARY);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  auto largest =
      std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
        return std::abs(cv::contourArea(a)) < std::abs(cv::contourArea(b));
      });
  return (cv::minAreaRect(*largest).boundingRect() & cv::Rect({0, 0}, colour.size())).size();
}

// The order the batch crops in: all PNG, then JPG, then BMP matches, each sorted by name.
std::vector<std::string> CropOrder(const std::vector<BatchFile>& files, const fs::path& dir) {
  std::vector<std::string> order;
  for (const char* ext : {".png", ".jpg", ".bmp"}) {
    std::vector<std::string> group;
    for (const auto& f : files)
      if (f.name.ends_with(ext)) group.push_back((dir / f.name).string());
    std::sort(group.begin(), group.end());
    order.insert(order.end(), group.begin(), group.end());
  }
  return order;
}

// One client: one connection kept alive across requests, or a new connection for every request.
class Client {
 public:
  explicit Client(bool keep_alive) {
    if (keep_alive) connection_.emplace(kProgramPort);
  }

  HttpResult Send(const std::string& method, const std::string& target,
                  const std::string& body = "") {
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    return connection_ ? connection_->Send(method, target, body, json)
                       : Http(kProgramPort, method, target, body, json);
  }

 private:
  std::optional<HttpConnection> connection_;
};

// What the clients saw, gathered across threads.
struct Tally {
  std::atomic<long> requests{0};
  std::atomic<long> chains{0};
  std::atomic<long> polls{0};
  std::atomic<long> polls_mid_run{0};  // answers that showed the batch part-way through
  std::atomic<long> error_count{0};
  std::mutex mu;
  std::vector<std::string> errors;  // the first few, for the failure message

  void Error(std::string what) {
    error_count++;
    std::lock_guard lock(mu);
    if (errors.size() < 50) errors.push_back(std::move(what));
  }
};

class LoadRun {
 public:
  LoadRun(std::vector<std::string> crop_order, Tally& tally)
      : order_(std::move(crop_order)), tally_(tally) {
    for (const auto& t : kTuning) {
      sizes_.insert({t.size.width, t.size.height});
      cv::Size cut = ExpectedCut(Picture(t.size, t.object));
      boxes_.insert({cut.width, cut.height});
    }
  }

  std::atomic<bool> batch_done{false};

  void RunClient(int id) {
    Client client(id % 2 == 0);
    size_t seen_done = 0;  // files this client has seen cropped; only grows within one run
    auto deadline = std::chrono::steady_clock::now() + kClientTimeLimit;
    try {
      for (int chain = 0; chain < kMaxChains; ++chain) {
        if (chain >= kMinChains && batch_done) break;
        if (std::chrono::steady_clock::now() > deadline) {
          tally_.Error("client " + std::to_string(id) + " ran out of time");
          break;
        }
        const std::string image =
            "tune" + std::to_string((id + chain) % std::size(kTuning)) + ".png";
        Step(client, "/load", R"({"demo":")" + image + "\"}", 3, sizes_);
        Poll(client, seen_done);
        Step(client, "/gray", "{}", 1, sizes_);
        Step(client, "/binary", kThreshold127, 1, sizes_);
        Poll(client, seen_done);
        Step(client, "/ContourArea", R"({"contour_index":0})", 3, sizes_);
        Step(client, "/MinAreaRect", "{}", 3, sizes_);
        Step(client, "/crop", "{}", 3, boxes_);
        Poll(client, seen_done);
        tally_.chains++;
      }
    } catch (const std::exception& e) {
      tally_.Error("client " + std::to_string(id) + ": " + e.what());
    }
  }

 private:
  // A step's answer: 200 and a preview of the step's kind, sized as one of the known images (or,
  // for the crop, one of the known boxes). Which one depends on how the clients interleave.
  void Step(Client& client, const std::string& path, const std::string& body, int channels,
            const std::set<std::pair<int, int>>& sizes) {
    HttpResult r = client.Send("POST", path, body);
    tally_.requests++;
    std::string why;
    cv::Mat p = DecodePreview(r, cv::IMREAD_UNCHANGED, &why);
    if (p.empty()) return tally_.Error(path + ": " + why);
    if (p.channels() != channels)
      tally_.Error(path + ": " + std::to_string(p.channels()) + " channels, want " +
                   std::to_string(channels));
    if (!sizes.count({p.cols, p.rows}))
      tally_.Error(path + ": unexpected size " + std::to_string(p.cols) + "x" +
                   std::to_string(p.rows));
  }

  // A status answer: the files in crop order (a prefix of the list while it fills), the cropped
  // ones a prefix of those, and never fewer of them than this client saw before.
  void Poll(Client& client, size_t& seen_done) {
    HttpResult r = client.Send("GET", "/getstatu");
    tally_.requests++;
    tally_.polls++;
    if (r.status != 200) return tally_.Error("/getstatu: status " + std::to_string(r.status));
    nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("f") || !j.contains("statu"))
      return tally_.Error("/getstatu: not the status JSON: " + r.body.substr(0, 80));
    const auto& f = j["f"];
    if (f.is_null()) {
      if (seen_done > 0) tally_.Error("/getstatu: the list emptied during the run");
      return;
    }
    if (f.size() > order_.size()) return tally_.Error("/getstatu: more entries than files");
    size_t done = 0;
    bool gap = false;
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i]["path"] != order_[i])
        return tally_.Error("/getstatu: entry out of order: " + f[i].dump());
      if (f[i]["statu"] == true) {
        if (gap) return tally_.Error("/getstatu: a file cropped before an earlier one");
        ++done;
      } else {
        gap = true;
      }
    }
    if (done < seen_done) tally_.Error("/getstatu: fewer files cropped than seen before");
    if (done > 0 && done < order_.size()) tally_.polls_mid_run++;
    seen_done = done;
    if (j["statu"] == true && (done != order_.size()))
      tally_.Error("/getstatu: run finished with files left");
  }

  std::vector<std::string> order_;
  Tally& tally_;
  std::set<std::pair<int, int>> sizes_, boxes_;
};

// One chain at a time: every preview has exactly the size of the image it came from.
void SerialChain(const ProgramProcess& program, const TuningImage& t, const std::string& file) {
  SCOPED_TRACE(file);
  auto expect = [&](const std::string& path, const std::string& body, int channels, cv::Size size) {
    std::string why;
    cv::Mat p = DecodePreview(program.Post(path, body), cv::IMREAD_UNCHANGED, &why);
    ASSERT_FALSE(p.empty()) << path << ": " << why;
    EXPECT_EQ(p.channels(), channels) << path;
    EXPECT_EQ(p.size(), size) << path;
  };
  expect("/load", R"({"demo":")" + file + "\"}", 3, t.size);
  expect("/gray", "{}", 1, t.size);
  expect("/binary", kThreshold127, 1, t.size);
  expect("/ContourArea", R"({"contour_index":0})", 3, t.size);
  expect("/MinAreaRect", "{}", 3, t.size);
  expect("/crop", "{}", 3, ExpectedCut(Picture(t.size, t.object)));
}

// The built program under load.
class Load : public ProgramTest {};

TEST_F(Load, ConcurrentChainsAndStatusPollsBesideABatchRun) {
  for (size_t k = 0; k < std::size(kTuning); ++k)
    cv::imwrite((program.work() / ("tune" + std::to_string(k) + ".png")).string(),
                Picture(kTuning[k].size, kTuning[k].object));
  const fs::path batch_dir = program.work() / "batch", warm_dir = program.work() / "warm";
  fs::create_directories(batch_dir);
  fs::create_directories(warm_dir);
  const std::vector<BatchFile> files = BatchFiles();
  for (const auto& f : files)
    ASSERT_TRUE(cv::imwrite((batch_dir / f.name).string(), Picture(kBatchSize, f.object)));
  for (int i = 0; i < 3; ++i)
    cv::imwrite((warm_dir / ("w" + std::to_string(i) + ".png")).string(),
                Picture(kBatchSize, files[i].object));
  ASSERT_TRUE(program.Start()) << program.Err();

  // Warm up every path once (codecs, OpenCV's worker threads, allocator arenas) before taking the
  // baseline, so that what is measured afterwards is what the load left behind.
  SerialChain(program, kTuning[0], "tune0.png");
  ASSERT_EQ(program.Post("/batch", BatchBody(warm_dir)).body, "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long base_threads = program.Threads(), base_rss = program.RssKiB();
  ASSERT_GT(base_threads, 0);

  Tally tally;
  const std::vector<std::string> order = CropOrder(files, batch_dir);
  LoadRun run(order, tally);
  HttpResult batch_answer;
  std::thread batch([&] {
    try {
      batch_answer = program.Post("/batch", BatchBody(batch_dir));
    } catch (const std::exception& e) {
      tally.Error(std::string("/batch: ") + e.what());
    }
    run.batch_done = true;
  });
  // Until the server has taken up the new run, the status still describes the warm-up run; the
  // clients start once it no longer does, so that every answer they check belongs to this run.
  const auto taken_up_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    nlohmann::json s = program.Status();
    if (s.is_object() && (s["f"].is_null() || (!s["f"].empty() && s["f"][0]["path"] == order[0])))
      break;
    if (run.batch_done || std::chrono::steady_clock::now() > taken_up_by) {
      tally.Error("the batch run never showed in /getstatu");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::thread> clients;
  long peak_threads = 0;
  for (int i = 0; i < kClients; ++i) clients.emplace_back([&run, i] { run.RunClient(i); });
  while (!run.batch_done) {
    peak_threads = std::max(peak_threads, program.Threads());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  batch.join();
  for (auto& c : clients) c.join();
  tally.requests++;

  EXPECT_TRUE(program.Running()) << program.Err();
  EXPECT_EQ(batch_answer.status, 200);
  EXPECT_EQ(batch_answer.body, "ok");
  EXPECT_EQ(tally.error_count, 0) << [&] {
    std::string all;
    for (const auto& e : tally.errors) all += e + "\n";
    return all;
  }();
  EXPECT_GE(tally.chains, kClients * kMinChains);
  EXPECT_GT(tally.polls_mid_run, 0) << "no client saw the batch part-way: nothing ran beside it";

  // The finished run: every file listed once, in crop order, all cropped.
  HttpResult status = Http(kProgramPort, "GET", "/getstatu");
  nlohmann::json j = nlohmann::json::parse(status.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << status.body.substr(0, 200);
  EXPECT_EQ(j["statu"], true);
  ASSERT_EQ(j["f"].size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(j["f"][i]["path"], order[i]);
    EXPECT_EQ(j["f"][i]["statu"], true) << order[i];
  }

  // Every cut-out complete: it decodes, has the size the chain gives its source, and (lossless
  // formats) holds exactly the object's white pixels. Written in crop order, one each.
  std::set<std::string> outputs;
  for (const auto& e : fs::directory_iterator(batch_dir / "crop"))
    outputs.insert(e.path().filename().string());
  EXPECT_EQ(outputs.size(), files.size());
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    cv::Mat cut = cv::imread((batch_dir / "crop" / f.name).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.size(), ExpectedCut(cv::imread((batch_dir / f.name).string(), cv::IMREAD_COLOR)));
    if (!f.name.ends_with(".jpg")) {
      cv::Mat gray;
      cv::cvtColor(cut, gray, cv::COLOR_BGR2GRAY);
      EXPECT_EQ(cv::countNonZero(gray == 255), f.object.area());
    }
  }
  fs::file_time_type last = fs::file_time_type::min();
  for (const auto& path : order) {
    auto written =
        fs::last_write_time(fs::path(path).parent_path() / "crop" / fs::path(path).filename());
    EXPECT_GE(written, last) << path << " was written again after a later file";
    last = written;
  }

  // Exact sizes, one chain at a time.
  for (size_t k = 0; k < std::size(kTuning); ++k)
    SerialChain(program, kTuning[k], "tune" + std::to_string(k) + ".png");

  // Connection threads end with their connections; memory goes back near where it was. The
  // allocator keeps some freed memory for reuse, so the bound is loose but finite.
  constexpr long kThreadSlack = 1, kRssSlackKiB = 32 * 1024;
  bool threads_back =
      WaitFor([&] { return program.Threads() <= base_threads + kThreadSlack; }, seconds(10));
  EXPECT_TRUE(threads_back) << "threads: " << base_threads << " before, " << program.Threads()
                            << " after";
  if (kSanitized) {
    std::printf(
        "sanitizer build: its quarantine and shadow memory keep freed memory by design, so "
        "resident memory is reported, not bounded\n");
  } else {
    bool rss_back =
        WaitFor([&] { return program.RssKiB() <= base_rss + kRssSlackKiB; }, seconds(10));
    EXPECT_TRUE(rss_back) << "resident memory: " << base_rss << " KiB before, " << program.RssKiB()
                          << " KiB after";
  }
  std::printf(
      "load: %d clients, %ld requests (%ld chains, %ld status polls, %ld mid-run), %zu batch "
      "files, %ld errors; threads %ld before, peak %ld, %ld after; VmRSS %ld KiB before, %ld "
      "KiB after\n",
      kClients, tally.requests.load(), tally.chains.load(), tally.polls.load(),
      tally.polls_mid_run.load(), files.size(), tally.error_count.load(), base_threads,
      peak_threads, program.Threads(), base_rss, program.RssKiB());
}

}  // namespace
}  // namespace outcrop::testing
