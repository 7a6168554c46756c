// Micro-benchmarks of the preview units (base64, picture conversion, JPEG and base64 of a
// picture), of the contour search and ranking, and of a multipart body's long preamble.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "crop/chain.h"
#include "geometry/contours.h"
#include "params/body_forms.h"
#include "util/base64.h"
#include "util/picture.h"

namespace {

cv::Mat PhotoLike(int width, int height) {
  cv::Mat img(height, width, CV_8UC3);
  cv::RNG rng(12345);
  rng.fill(img, cv::RNG::NORMAL, cv::Scalar::all(180), cv::Scalar::all(30));
  cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
  cv::ellipse(img, {width / 2, height / 2}, {width / 4, height / 5}, 20, 0, 360, {60, 90, 120}, -1);
  return img;
}

void BM_Base64(benchmark::State& state) {
  std::string bytes(static_cast<size_t>(state.range(0)), '\0');
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<char>(rng());
  std::string out;
  for (auto _ : state) {
    out.clear();
    outcrop::Base64EncodeTo(bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64)->Arg(4 << 20);

void BM_Mat2Image(benchmark::State& state) {
  cv::Mat img = PhotoLike(4000, 3000);
  for (auto _ : state) benchmark::DoNotOptimize(outcrop::Mat2Image(img));
}
BENCHMARK(BM_Mat2Image)->Unit(benchmark::kMillisecond);

void BM_Image2Base64Colour(benchmark::State& state) {
  auto picture = outcrop::Mat2Image(PhotoLike(4000, 3000));
  for (auto _ : state) benchmark::DoNotOptimize(outcrop::Image2Base64(*picture));
}
BENCHMARK(BM_Image2Base64Colour)->Unit(benchmark::kMillisecond);

void BM_Image2Base64Gray(benchmark::State& state) {
  cv::Mat gray;
  cv::cvtColor(PhotoLike(4000, 3000), gray, cv::COLOR_BGR2GRAY);
  auto picture = outcrop::Mat2Image(gray);
  for (auto _ : state) benchmark::DoNotOptimize(outcrop::Image2Base64(*picture));
}
BENCHMARK(BM_Image2Base64Gray)->Unit(benchmark::kMillisecond);

void BM_RankContours(benchmark::State& state) {
  cv::Mat gray, binary;
  cv::cvtColor(PhotoLike(4000, 3000), gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, binary, 170, 255, cv::THRESH_BINARY);
  std::vector<outcrop::Contour> contours;
  cv::findContours(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  state.counters["contours"] = static_cast<double>(contours.size());
  for (auto _ : state) benchmark::DoNotOptimize(outcrop::RankContours(contours));
}
BENCHMARK(BM_RankContours)->Unit(benchmark::kMillisecond);

// The worst case of the contour search: a 12 MP photo of light paper whose grain, thresholded at
// 200, gives hundreds of thousands of specks. The full hierarchy of that many contours took 91 s.
void BM_ContourByRankNoisyPaper(benchmark::State& state) {
  cv::Mat paper(3000, 4000, CV_8UC1), binary;
  cv::RNG rng(200);
  rng.fill(paper, cv::RNG::NORMAL, 200, 12);  // unblurred grain: some 750,000 specks
  cv::threshold(paper, binary, 200, 255, cv::THRESH_BINARY);
  state.counters["contours"] = static_cast<double>(outcrop::FindContours(binary).size());
  for (auto _ : state) benchmark::DoNotOptimize(outcrop::ContourByRank(binary, 0));
}
BENCHMARK(BM_ContourByRankNoisyPaper)->Unit(benchmark::kMillisecond)->Iterations(1);

// A boundary of 60 KB after 2 MB of bare line ends: each preamble line is checked for the final
// boundary, which once was built anew for every line (2.7 s).
void BM_MultipartLongPreamble(benchmark::State& state) {
  std::string boundary(60000, 'b');
  outcrop::Request req;
  req.method = "POST";
  req.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  req.body = std::string(2 << 20, '\n') + "--" + boundary + "--\r\n";
  for (auto _ : state) {
    outcrop::StepConfig config;
    benchmark::DoNotOptimize(outcrop::BindMultipart(req, config));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * req.body.size()));
}
BENCHMARK(BM_MultipartLongPreamble)->Unit(benchmark::kMillisecond);

}  // namespace
