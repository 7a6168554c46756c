#include "control/steps.h"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/console_form.h"
#include "control/preview_fit.h"
#include "geometry/contours.h"
#include "http/binding/bind.h"
#include "http/json_text.h"
#include "util/console.h"

namespace outcrop {
namespace {

StepConfig BindConfig(Context& c) {
  StepConfig config;
  Bind(c.req, config);  // a binding error leaves the unbound fields zero; the step goes on
  return config;
}

void Require(bool usable, const char* what) {
  if (!usable) throw std::runtime_error(what);
}

// Stores the preview of result and answers with it; the caller holds the state's mutex.
void AnswerWith(TuningState& state, Context& c, const cv::Mat& result) REQUIRES(state.mu) {
  StorePreview(state.img, result, state.preview_pool);
  state.img_demo = false;
  WritePreview(c, state.img);
}

// The result of a step that fills a slot, made in a buffer that nothing else holds (a warm one from
// the pool when it has one). The slot's old buffer goes back to the pool once the preview lets go
// of it too, so no step ever writes into pixels that the preview or another slot still shows.
template <typename Fill>
void Refill(TuningState& state, cv::Mat& slot, const cv::Mat& source, int type, Fill fill)
    REQUIRES(state.mu) {
  cv::Mat out = state.preview_pool.Take(source.rows, source.cols, type);
  fill(source, out);  // a failure here leaves the slot as it was
  state.preview_pool.Give(std::move(slot));
  slot = std::move(out);
}

// Makes pixels (continuous, gray or blue-green-red) the preview without copying them, and answers
// with it. Only pixels that nothing will write into come here: a slot's (slots are replaced, never
// written into; see Refill) or a drawn copy that belongs to the step alone.
void AnswerWithPixels(TuningState& state, Context& c, cv::Mat pixels) REQUIRES(state.mu) {
  if (state.img) state.preview_pool.Give(std::move(state.img->pixels));
  auto layout = pixels.type() == CV_8UC1 ? PixelLayout::kGray : PixelLayout::kBGR;
  state.img = PreviewImage{pixels.cols, pixels.rows, layout, std::move(pixels)};
  state.img_demo = false;
  WritePreview(c, state.img);
}

// Why path gave no image: "missing" (nothing there), "folder", or "not-image" (anything else).
const char* LoadErrorKind(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return "missing";
  if (st.type() == std::filesystem::file_type::directory) return "folder";
  return "not-image";
}

}  // namespace

void load(TuningState& state, Context& c) {
  StepConfig config = BindConfig(c);
  WriteOut(ConsoleForm(config) + "\n");
  // Reading needs no slot, so other steps may run while the file is decoded.
  cv::Mat read = ReadImage(config.Demo, cv::IMREAD_COLOR);
  MutexLock lock(state.mu);
  state.mat = std::move(read);
  if (state.mat.empty()) {
    // The error text is the same for every cause; a page that asks for fitted previews also
    // learns which cause it was, to tell the user what to fix.
    if (ReadFit(c.req).side) c.res.Set("X-Load-Error", LoadErrorKind(config.Demo));
    c.Json(200, JsonString("加载文件错误"));
    return;
  }
  state.preview_pool.NewPicture(state.mat.rows, state.mat.cols);
  // A deep copy, made in mat_org's own pixels when they fit. Nothing else ever holds them: the
  // crop's region is let go with its request, and its preview is a copy.
  state.mat.copyTo(state.mat_org);
  AnswerWithPixels(state, c, state.mat);
}

void gray(TuningState& state, Context& c) {
  BindConfig(c);
  MutexLock lock(state.mu);
  Require(!state.mat.empty(), "gray: no image loaded");
  Refill(state, state.mat_gray, state.mat, CV_8UC1,
         [](const cv::Mat& in, cv::Mat& out) { cv::cvtColor(in, out, cv::COLOR_BGR2GRAY); });
  AnswerWithPixels(state, c, state.mat_gray);
}

void binary(TuningState& state, Context& c) {
  const Threshold t = BindConfig(c).Threshold;
  MutexLock lock(state.mu);
  Require(!state.mat_gray.empty(), "binary: no grayscale image");
  Refill(state, state.mat_binary, state.mat_gray, state.mat_gray.type(),
         [&](const cv::Mat& in, cv::Mat& out) {
           cv::threshold(in, out, static_cast<double>(t.Thresh), static_cast<double>(t.Maxvalue),
                         static_cast<int>(t.ThresholdType));
         });
  AnswerWithPixels(state, c, state.mat_binary);
}

void ContourArea(TuningState& state, Context& c) {
  const int64_t rank = BindConfig(c).ContourIndex;
  MutexLock lock(state.mu);
  Require(!state.mat_binary.empty(), "ContourArea: no thresholded image");
  Require(!state.mat.empty(), "ContourArea: no image to draw on");
  std::vector<Contour> contours;
  cv::findContours(state.mat_binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  ArrSortArea contoursArea = RankContours(contours);
  state.contour_max = SelectByRank(contoursArea, rank);
  std::vector<Contour> points{state.contour_max};
  cv::Mat mat_contour = CanvasFrom(state.mat, state.preview_pool);
  cv::drawContours(mat_contour, points, -1, cv::Scalar(0, 255, 0, 0), 1);
  AnswerWithPixels(state, c, std::move(mat_contour));
}

void MinAreaRect(TuningState& state, Context& c) {
  BindConfig(c);
  MutexLock lock(state.mu);
  Require(!state.contour_max.empty(), "MinAreaRect: no contour chosen");
  Require(!state.mat.empty(), "MinAreaRect: no image to draw on");
  state.min_rect = MinAreaBox(state.contour_max);
  const Rectangle& box = state.min_rect.BoundingRect;
  cv::Mat mat_rect = CanvasFrom(state.mat, state.preview_pool);
  cv::rectangle(mat_rect, box.Min, box.Max, cv::Scalar(0, 0, 255, 0), 2, cv::LINE_AA, 0);
  AnswerWithPixels(state, c, std::move(mat_rect));
}

void crop(TuningState& state, Context& c) {
  BindConfig(c);
  MutexLock lock(state.mu);
  Rectangle rect = DealRect(state.min_rect.BoundingRect, SizeList(state.mat_org));
  cv::Mat region = CutRegion(state.mat_org, rect);
  // A box of no width or height would leave the preview slot empty; fail before touching it.
  Require(!region.empty(), "crop: the box covers no pixels");
  AnswerWith(state, c, region);
}

}  // namespace outcrop
