// The tool behind bench/run: makes the reproducible image set, measures the floor of each step and
// of the batch in-process with plain OpenCV calls, and times the real program over loopback.
//
//   outcrop_bench gen DIR                  write the image set under DIR
//   outcrop_bench steps PORT IMAGE REPS    step latency over HTTP next to its floor
//   outcrop_bench batch PORT DIR           seconds per image of POST /batch over DIR
//   outcrop_bench loop DIR                 seconds per image of a plain one-thread C++ loop over DIR
//   outcrop_bench throughput PORT DIR N    the batch against that loop over N pairs of runs
//   outcrop_bench status PORT DIR          /getstatu answer times while a batch runs over DIR
//   outcrop_bench dome FILE                write the noisy dome of light that the drag is timed on
//   outcrop_bench drag PORT IMAGE          the chains of a threshold drag over IMAGE, one at a time
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_client.h"
#include "util/base64.h"
#include "util/large_pages.h"

namespace fs = std::filesystem;
using outcrop_bench::Client;
using Clock = std::chrono::steady_clock;

namespace {

// The chain's parameters for the bench images: a dark object on a light background, so the
// inverted binary threshold makes the object the largest contour.
constexpr double kThresh = 110, kMaxvalue = 255;
constexpr int kType = cv::THRESH_BINARY_INV;
constexpr char kParams[] = R"("threshold":{"thresh":110,"maxvalue":255,"threshold_type":1},"contour_index":0)";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A photo-like scene: a textured, unevenly lit background with a textured object on it.
cv::Mat Scene(int width, int height, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat noise(height / 4, width / 4, CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, cv::Scalar(200, 205, 210), cv::Scalar::all(18));
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
  cv::Mat img;
  cv::resize(noise, img, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  cv::Mat grain(height, width, CV_8UC3);
  rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
  img += grain;
  cv::Point centre(width / 2 + rng.uniform(-width / 10, width / 10),
                   height / 2 + rng.uniform(-height / 10, height / 10));
  cv::Size axes(width / 4 + rng.uniform(0, width / 12), height / 4 + rng.uniform(0, height / 12));
  double angle = rng.uniform(0.0, 180.0);
  cv::Mat mask = cv::Mat::zeros(height, width, CV_8U);
  cv::ellipse(mask, centre, axes, angle, 0, 360, cv::Scalar(255), -1, cv::LINE_AA);
  cv::Mat object(height, width, CV_8UC3);
  rng.fill(object, cv::RNG::NORMAL, cv::Scalar(50, 70, 95), cv::Scalar::all(14));
  cv::GaussianBlur(object, object, cv::Size(0, 0), 1.0);
  object.copyTo(img, mask);
  return img;
}

int Gen(const fs::path& dir) {
  struct Size {
    const char* name;
    int w, h;
  } sizes[] = {{"12mp", 4000, 3000}, {"1080p", 1920, 1080}};
  for (const auto& s : sizes) {
    fs::create_directories(dir / s.name);
    cv::Mat img = Scene(s.w, s.h, 7);
    for (const char* ext : {".jpg", ".png", ".bmp"}) cv::imwrite((dir / s.name / ("photo" + std::string(ext))).string(), img);
  }
  // The throughput folder: 12 MP files of every format.
  fs::create_directories(dir / "batch");
  for (int i = 0; i < 6; ++i) {
    cv::Mat img = Scene(4000, 3000, 100 + i);
    const char* ext = i % 3 == 0 ? ".jpg" : i % 3 == 1 ? ".png" : ".bmp";
    cv::imwrite((dir / "batch" / ("img" + std::to_string(i) + ext)).string(), img);
  }
  // The memory folders: 200 and 50 1080p JPEG files.
  for (int count : {200, 50}) {
    fs::path folder = dir / ("many" + std::to_string(count));
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.jpg", i);
      cv::imwrite((folder / name).string(), Scene(1920, 1080, 1000 + i % 20));
    }
  }
  return 0;
}

// 4000 x 3000, a dome of light on a dark ground with a fine grain (the page bench's picture): each
// threshold over its slope cuts another cut-out and leaves tens of thousands of specks.
int Dome(const fs::path& file) {
  cv::Mat img(3000, 4000, CV_8UC3);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      auto grain = static_cast<int32_t>((int64_t{x} * 7919 + int64_t{y} * 104729) ^ (int64_t{x} * y)) % 8;
      double d = std::sqrt(std::pow(x - 2000, 2) / (1400.0 * 1400) + std::pow(y - 1500, 2) / 1e6);
      int v = d < 1 ? static_cast<int>(std::lround(230 - 110 * d)) + grain : 30 + grain;
      img.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(v));
    }
  return cv::imwrite(file.string(), img) ? 0 : 1;
}

// The JPEG and its base64, with the encoder's buffer kept warm across calls.
std::string Preview(const cv::Mat& m) {
  static std::vector<uchar> jpeg;
  cv::imencode(".jpg", m, jpeg, {cv::IMWRITE_JPEG_QUALITY, 75});
  return outcrop::Base64Encode(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
}

// The floor of each step: its OpenCV work, the JPEG at quality 75 and the base64 of its bytes.
struct Floor {
  cv::Mat mat, gray, binary, canvas;  // canvas: the copy to draw on, reused
  std::vector<cv::Point> contour;
  cv::Rect box;

  std::string Load(const std::string& path) {
    mat = cv::imread(path, cv::IMREAD_COLOR);
    return Preview(mat);
  }
  std::string Gray() {
    cv::cvtColor(mat, gray, cv::COLOR_BGR2GRAY);
    return Preview(gray);
  }
  std::string Binary() {
    cv::threshold(gray, binary, kThresh, kMaxvalue, kType);
    return Preview(binary);
  }
  std::string Contour() {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    size_t largest = 0;  // each area once, as the ranking does
    double largest_area = -1;
    for (size_t i = 0; i < contours.size(); ++i) {
      double area = cv::contourArea(contours[i]);
      if (area > largest_area) largest = i, largest_area = area;
    }
    contour = contours[largest];
    mat.copyTo(canvas);
    cv::drawContours(canvas, std::vector<std::vector<cv::Point>>{contour}, -1, {0, 255, 0, 0}, 1);
    return Preview(canvas);
  }
  std::string Rect() {
    box = cv::minAreaRect(contour).boundingRect() & cv::Rect(0, 0, mat.cols, mat.rows);
    mat.copyTo(canvas);
    cv::rectangle(canvas, box.tl(), box.br(), {0, 0, 255, 0}, 2, cv::LINE_AA);
    return Preview(canvas);
  }
  std::string Crop() { return Preview(cv::Mat(mat, box)); }
};

constexpr int kMinPairs = 25;

int Steps(unsigned short port, const std::string& image, int reps) {
  Client client(port);
  Floor floor;
  struct Step {
    const char* route;
    std::string json;
    std::function<std::string()> floor;
  };
  std::string load_json = "{\"demo\":\"" + fs::absolute(image).string() + "\"}";
  std::string params = std::string("{") + kParams + "}";
  std::vector<Step> steps = {
      {"/load", load_json, [&] { return floor.Load(image); }},
      {"/gray", "{}", [&] { return floor.Gray(); }},
      {"/binary", params, [&] { return floor.Binary(); }},
      {"/ContourArea", params, [&] { return floor.Contour(); }},
      {"/MinAreaRect", "{}", [&] { return floor.Rect(); }},
      {"/crop", "{}", [&] { return floor.Crop(); }},
  };
  std::vector<std::vector<double>> answer(steps.size()), base(steps.size()), fitted(steps.size());
  // The first chain after the program starts pays for what a fresh process has not made yet
  // (OpenCV's worker threads, the buffers its pool will keep, the encoder's output): shown on its
  // own line, left out of the medians, on both sides.
  std::printf("first chain after start, answer ms:");
  for (auto& step : steps) {
    auto t0 = Clock::now();
    int status = client.Post(step.route, step.json);
    std::printf(" %s %.1f", step.route, Seconds(Clock::now() - t0) * 1e3);
    if (status != 200) {
      std::fprintf(stderr, "\n%s answered %d\n", step.route, status);
      return 1;
    }
    step.floor();
  }
  std::printf("\n");
  // The answer and its floor are warmed and timed the same way: each side runs the step once
  // untimed and then once timed, straight after, so that both find their buffers made, their
  // pages touched and their worker threads awake, and neither pays for the other; the two sides
  // take turns at going first. Between the sides a short pause lets the other process's spinning
  // workers give the cores back.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  auto timed = [](const std::function<bool()>& run) {
    if (!run()) return -1.0;
    auto t0 = Clock::now();
    bool ok = run();
    double s = Seconds(Clock::now() - t0);
    return ok ? s : -1.0;
  };
  // A pair's ratio varies by several hundredths from one pair to the next on a machine shared
  // with other work: the median is taken over at least kMinPairs pairs.
  int pairs = std::max(reps, kMinPairs);
  for (int r = 0; r < pairs; ++r) {
    for (size_t i = 0; i < steps.size(); ++i) {
      auto ask = [&](const std::string& route) {
        return [&, route] { return client.Post(route, steps[i].json) == 200 && !client.body().empty(); };
      };
      // Every other run the floor goes first, so that neither side is always the one timed
      // straight after the other process had the cores.
      auto floor_side = [&] { return timed([&] { return !steps[i].floor().empty(); }); };
      double a = 0, f = 0;
      settle();
      if (r % 2 == 0) a = timed(ask(steps[i].route)), settle(), f = floor_side();
      else f = floor_side(), settle(), a = timed(ask(steps[i].route));
      settle();
      double w = timed(ask(std::string(steps[i].route) + "?fit=1280"));
      if (a < 0 || f < 0 || w < 0) {
        std::fprintf(stderr, "%s failed\n", steps[i].route);
        return 1;
      }
      answer[i].push_back(a);
      base[i].push_back(f);
      fitted[i].push_back(w);
    }
  }
  // A step's ratio is the median of its runs' ratios, each run's answer against the floor timed
  // straight after it: on a machine shared with other work, the load changes from one moment to
  // the next, and a pair timed together meets the same load, where the medians of each side (shown
  // with the least times) may have met different ones.
  std::printf("%-14s %18s %18s %8s %14s\n", "step", "answer ms best/med", "floor ms best/med",
              "ratio", "fit=1280 ms");
  double worst = 0, best = 1e9;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<double> ratios;
    for (size_t r = 0; r < answer[i].size(); ++r) ratios.push_back(answer[i][r] / base[i][r]);
    double ratio = Median(ratios);
    worst = std::max(worst, ratio);
    best = std::min(best, ratio);
    std::printf("%-14s %8.1f / %7.1f %8.1f / %7.1f %8.3f %14.1f\n", steps[i].route,
                Least(answer[i]) * 1e3, Median(answer[i]) * 1e3, Least(base[i]) * 1e3,
                Median(base[i]) * 1e3, ratio, Median(fitted[i]) * 1e3);
  }
  std::printf("step ratios (median of paired runs) from %.3f to %.3f (target 0.95 to 1.15)\n", best, worst);
  // What one slider move costs the server on the page: the chain from the threshold through the
  // crop in one request, previews at the stage's size.
  std::vector<double> chain;
  for (int r = 0; r < reps; ++r) {
    settle();
    double c = timed([&] { return client.Post("/chain?from=binary&fit=1280", params) == 200; });
    if (c < 0) {
      std::fprintf(stderr, "/chain answered %d\n", client.Post("/chain?from=binary&fit=1280", params));
      return 1;
    }
    chain.push_back(c);
  }
  std::printf("POST /chain?from=binary&fit=1280 (a slider move: four steps, four previews): %.1f ms\n",
              Median(chain) * 1e3);
  // An answer faster than its floor means the floor times something the answer does not: a
  // fault of the bench, not a fast service.
  if (best < 0.95) {
    std::printf("BENCH FAULT: a step answered in %.3f of its floor (below 0.95)\n", best);
    return 3;
  }
  return 0;
}

std::vector<fs::path> ListImages(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const char* ext : {".png", ".jpg", ".bmp"}) {
    std::vector<fs::path> group;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ext) group.push_back(e.path());
    std::sort(group.begin(), group.end());
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

// Seconds per image of the chain as a script would write it: one file after the other, on one
// thread (OpenCV would otherwise spread its conversion and threshold over both cores, and the
// loop's time would move with how much of the second core it got).
double LoopSeconds(const fs::path& dir) {
  auto files = ListImages(dir);
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  auto t0 = Clock::now();
  for (const auto& file : files) {
    cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR), gray, binary;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, binary, kThresh, kMaxvalue, kType);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::pair<double, size_t>> areas;
    for (size_t i = 0; i < contours.size(); ++i) areas.emplace_back(cv::contourArea(contours[i]), i);
    std::sort(areas.begin(), areas.end(), [](auto& a, auto& b) { return a.first > b.first; });
    cv::Rect box = cv::minAreaRect(contours[areas[0].second]).boundingRect() & cv::Rect(0, 0, img.cols, img.rows);
    fs::create_directory(dir / "crop-loop");
    cv::imwrite((dir / "crop-loop" / file.filename()).string(), cv::Mat(img, box));
  }
  double per = Seconds(Clock::now() - t0) / static_cast<double>(files.size());
  cv::setNumThreads(threads);
  return per;
}

int Loop(const fs::path& dir) {
  std::printf("%.4f\n", LoopSeconds(dir));
  return 0;
}

// Seconds per image of POST /batch over dir; negative when the batch did not answer "ok".
double BatchSeconds(Client& client, const fs::path& dir, const std::string& extra = "") {
  auto files = ListImages(dir);
  std::string json = "{\"dir\":\"" + fs::absolute(dir).string() + "\"," + kParams + extra + "}";
  auto t0 = Clock::now();
  std::string body;
  int status = client.Post("/batch", json, &body);
  double per = Seconds(Clock::now() - t0) / static_cast<double>(files.size());
  if (status != 200 || body != "ok") {
    std::fprintf(stderr, "/batch answered %d %s\n", status, body.c_str());
    return -1;
  }
  return per;
}

int Batch(unsigned short port, const fs::path& dir) {
  Client client(port);
  double per = BatchSeconds(client, dir);
  if (per < 0) return 1;
  std::printf("%.4f\n", per);
  return 0;
}

// The batch against the one-thread loop, as the steps against their floors: after one untimed run
// of each side, pairs of runs, the two sides taking turns at going first; the ratio is the median
// of the pairs' ratios, so that both sides of each meet the same load of a shared machine.
int Throughput(unsigned short port, const fs::path& dir, int pairs) {
  Client client(port);
  if (BatchSeconds(client, dir) < 0) return 1;
  LoopSeconds(dir);
  std::vector<double> batch, loop, ratios;
  // Each side starts with nothing of the other's left to write: the loop's cut-outs, still in the
  // page cache, would otherwise go to the disk while the batch flushes its own.
  auto batch_side = [&] { return ::sync(), BatchSeconds(client, dir); };
  auto loop_side = [&] { return ::sync(), LoopSeconds(dir); };
  for (int r = 0; r < pairs; ++r) {
    double b = 0, l = 0;
    if (r % 2 == 0) b = batch_side(), l = loop_side();
    else l = loop_side(), b = batch_side();
    if (b < 0) return 1;
    batch.push_back(b);
    loop.push_back(l);
    ratios.push_back(b / l);
  }
  std::printf("POST /batch %.3f s/image (best %.3f), plain one-thread loop %.3f s/image (best %.3f), "
              "ratio %.3f, median of %d pairs, from %.3f to %.3f (target <= 0.6; two cores allow about 0.5)\n",
              Median(batch), Least(batch), Median(loop), Least(loop), Median(ratios), pairs,
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}

// The lossless cut-outs' cost: batches over DIR with auto and lossless against auto alone, in
// pairs taking turns at going first as above, with the one-thread loop beside them; with SIDE
// "auto" or "lossless", that side's batch alone, once untimed and then timed (for its peak memory
// on a server of its own).
int Lossless(unsigned short port, const fs::path& dir, int pairs, const std::string& side) {
  Client client(port);
  const std::string plain = R"(,"auto":true)", lossless = R"(,"auto":true,"lossless":true)";
  if (side == "auto" || side == "lossless") {
    const std::string& extra = side == "auto" ? plain : lossless;
    if (BatchSeconds(client, dir, extra) < 0) return 1;
    double per = BatchSeconds(client, dir, extra);
    if (per < 0) return 1;
    std::printf("%.4f\n", per);
    return 0;
  }
  if (BatchSeconds(client, dir, plain) < 0 || BatchSeconds(client, dir, lossless) < 0) return 1;
  std::vector<double> a, l, ratios;
  for (int r = 0; r < pairs; ++r) {
    double x = 0, y = 0;
    if (r % 2 == 0) x = (::sync(), BatchSeconds(client, dir, plain)), y = (::sync(), BatchSeconds(client, dir, lossless));
    else y = (::sync(), BatchSeconds(client, dir, lossless)), x = (::sync(), BatchSeconds(client, dir, plain));
    if (x < 0 || y < 0) return 1;
    a.push_back(x);
    l.push_back(y);
    ratios.push_back(y / x);
  }
  double loop = LoopSeconds(dir);
  std::printf("auto + lossless %.3f s/image, auto %.3f s/image, plain one-thread loop %.3f s/image; "
              "lossless / auto %.3f, median of %d pairs, from %.3f to %.3f (target <= 1.0)\n",
              Median(l), Median(a), loop, Median(ratios), pairs,
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}

// How long /getstatu takes while a batch runs over DIR: a second connection polls every 5 ms
// until the batch has answered.
int Status(unsigned short port, const fs::path& dir) {
  std::string json = "{\"dir\":\"" + fs::absolute(dir).string() + "\"," + kParams + "}";
  std::atomic<bool> done{false};
  int batch_status = 0;
  std::thread batch([&] {
    Client client(port);
    batch_status = client.Post("/batch", json);
    done = true;
  });
  Client poller(port);
  std::vector<double> times;
  int bad = 0;
  while (!done) {
    auto t0 = Clock::now();
    if (poller.Send("GET", "/getstatu", "") != 200) ++bad;
    times.push_back(Seconds(Clock::now() - t0) * 1e3);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  batch.join();
  if (batch_status != 200 || bad > 0 || times.empty()) {
    std::fprintf(stderr, "/batch answered %d, %d status polls failed\n", batch_status, bad);
    return 1;
  }
  double worst = *std::max_element(times.begin(), times.end());
  std::printf("%zu polls during the batch: median %.2f ms, worst %.2f ms\n", times.size(),
              Median(times), worst);
  return 0;
}

// POST /suggest on a loaded picture, reps times after one warm-up: the median and worst answer.
int Suggestions(unsigned short port, const std::string& image, int reps) {
  Client client(port);
  if (client.Post("/load", "{\"demo\":\"" + fs::absolute(image).string() + "\"}") != 200) return 1;
  std::vector<double> times;
  for (int r = 0; r <= reps; ++r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto t0 = Clock::now();
    int status = client.Post("/suggest", "{}");
    if (status != 200) {
      std::fprintf(stderr, "/suggest answered %d\n", status);
      return 1;
    }
    if (r > 0) times.push_back(Seconds(Clock::now() - t0) * 1e3);
  }
  std::printf("/suggest on %s: median %.1f ms, worst %.1f ms over %d (target <= 300 ms)\n",
              fs::path(image).filename().c_str(), Median(times),
              *std::max_element(times.begin(), times.end()), reps);
  return 0;
}

// What a threshold drag over a loaded picture costs the server: one /chain from the threshold
// through the crop at a time, as the page sends them, each with the next threshold of a sweep over
// 140..179 and back (the dome's slope), so that every chain cuts another cut-out.
int Drag(unsigned short port, const std::string& image) {
  Client client(port);
  if (client.Post("/load", "{\"demo\":\"" + fs::absolute(image).string() + "\"}") != 200 ||
      client.Post("/gray", "{}") != 200)
    return 1;
  std::vector<double> times;
  for (int i = 0; i < 80; ++i) {
    int t = 140 + (i % 80 < 40 ? i % 80 : 80 - i % 80);
    std::string json = R"({"threshold":{"thresh":)" + std::to_string(t) +
                       R"(,"maxvalue":255,"threshold_type":0},"contour_index":0})";
    auto t0 = Clock::now();
    if (client.Post("/chain?from=binary&fit=1280", json) != 200) return 1;
    if (i > 0) times.push_back(Seconds(Clock::now() - t0) * 1e3);  // the first warms up
  }
  std::printf("%s: /chain?from=binary&fit=1280 over a threshold sweep, %zu chains: median %.1f ms, "
              "best %.1f ms, worst %.1f ms, so at most %.1f cut-outs a second at the median\n",
              fs::path(image).filename().c_str(), times.size(), Median(times), Least(times),
              *std::max_element(times.begin(), times.end()), 1000 / Median(times));
  return 0;
}

// The worst pictures for several objects: bars.png, one tall bar and 32 long thin ones (a 5 KiB
// PNG whose cut-outs, scaled to the tall one's height side by side, made a row of some 30 GB), and
// dots/dots.png, 12 MP of 2 x 2 dots every 4 pixels (750,000 objects).
int Specks(const fs::path& dir) {
  cv::Mat bars(1000, 4000, CV_8UC3, cv::Scalar::all(0));
  bars(cv::Rect(5, 10, 50, 981)).setTo(cv::Scalar::all(255));
  for (int i = 0; i < 32; ++i) bars(cv::Rect(60, 12 + 30 * i, 3900, 12)).setTo(cv::Scalar::all(255));
  cv::Mat dots(3000, 4000, CV_8UC3, cv::Scalar::all(0));
  for (int y = 2; y + 2 < dots.rows; y += 4)
    for (int x = 2; x + 2 < dots.cols; x += 4) dots(cv::Rect(x, y, 2, 2)).setTo(cv::Scalar::all(255));
  fs::create_directories(dir / "dots");
  return cv::imwrite((dir / "bars.png").string(), bars) &&
                 cv::imwrite((dir / "dots" / "dots.png").string(), dots)
             ? 0
             : 1;
}

// One request of the objects case: its status and time, or 1 when it failed.
int Timed(Client& client, const char* what, const std::string& target, const std::string& json) {
  auto t0 = Clock::now();
  std::string body;
  int status = client.Post(target, json, &body);
  std::printf("%s: %d in %.2f s, %zu bytes answered\n", what, status, Seconds(Clock::now() - t0),
              body.size());
  return status == 200 ? 0 : 1;
}

// One of: the bars' preview through /chain?fit=256 ("chain") or through /crop at full size
// ("crop"), or a run over the dots with every object and no least share ("batch").
int Objects(unsigned short port, const fs::path& dir, const std::string& what) {
  Client client(port);
  const std::string threshold = R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":0},)";
  const std::string bars = threshold + R"("demo":")" + fs::absolute(dir / "bars.png").string() +
                           R"(","objects":"all"})";
  if (what == "chain") return Timed(client, "bars, /chain?fit=256", "/chain?fit=256", bars);
  if (what == "crop") {
    // The steps before it, through /chain, then the crop step alone.
    if (client.Post("/chain?fit=256", bars) != 200) return 1;
    return Timed(client, "bars, /crop (no fit)", "/crop", bars);
  }
  return Timed(client, "dots, /batch", "/batch",
               threshold + R"("dir":")" + fs::absolute(dir / "dots").string() +
                   R"(","objects":"all","min_share":0})");
}

}  // namespace

int main(int argc, char** argv) {
  // The floors and the plain loop get the program's own memory set-up, so that a ratio measures
  // what the service adds, not how the two processes come by their pages.
  outcrop::PrepareMemoryForPictures();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "gen") return Gen(args[1]);
  if (args.size() == 4 && args[0] == "steps")
    return Steps(static_cast<unsigned short>(std::stoi(args[1])), args[2], std::stoi(args[3]));
  if (args.size() == 3 && args[0] == "batch") return Batch(static_cast<unsigned short>(std::stoi(args[1])), args[2]);
  if (args.size() == 2 && args[0] == "loop") return Loop(args[1]);
  if (args.size() == 4 && args[0] == "throughput")
    return Throughput(static_cast<unsigned short>(std::stoi(args[1])), args[2], std::stoi(args[3]));
  if (args.size() == 2 && args[0] == "dome") return Dome(args[1]);
  if (args.size() == 5 && args[0] == "lossless")
    return Lossless(static_cast<unsigned short>(std::stoi(args[1])), args[2], std::stoi(args[3]), args[4]);
  if (args.size() == 2 && args[0] == "specks") return Specks(args[1]);
  if (args.size() == 4 && args[0] == "objects")
    return Objects(static_cast<unsigned short>(std::stoi(args[1])), args[2], args[3]);
  if (args.size() == 3 && args[0] == "drag")
    return Drag(static_cast<unsigned short>(std::stoi(args[1])), args[2]);
  if (args.size() == 4 && args[0] == "suggest")
    return Suggestions(static_cast<unsigned short>(std::stoi(args[1])), args[2], std::stoi(args[3]));
  if (args.size() == 3 && args[0] == "status")
    return Status(static_cast<unsigned short>(std::stoi(args[1])), args[2]);
  std::fprintf(stderr, "usage: outcrop_bench gen DIR | dome FILE | specks DIR | objects PORT DIR chain|crop|batch | steps PORT IMAGE REPS | suggest PORT IMAGE REPS | batch PORT DIR | loop DIR | throughput PORT DIR PAIRS | status PORT DIR | drag PORT IMAGE\n");
  return 2;
}
