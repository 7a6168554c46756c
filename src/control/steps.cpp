#include "control/steps.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/console_form.h"
#include "control/drawing.h"
#include "control/model.h"
#include "control/preview_fit.h"
#include "crop/chain.h"
#include "crop/pieces.h"
#include "crop/source.h"
#include "detect/analysis.h"
#include "detect/detectors.h"
#include "geometry/contours.h"
#include "http/json_text.h"
#include "params/bind.h"
#include "params/options.h"
#include "util/console.h"
#include "util/paths.h"

namespace outcrop {
namespace {

void Require(bool usable, const char* what) {
  if (!usable) throw std::runtime_error(what);
}

// The current preview's pixels go back to the pool unless they were drawn small for a page.
void LetGoOfPreview(TuningState& state) REQUIRES(state.mu) {
  if (state.img && !state.img_fitted) state.preview_pool.Give(std::move(state.img->pixels));
  state.img.reset();
  state.img_fitted = false;
  state.img_demo = false;
}

// Stores the preview of result and answers with it; the caller holds the state's mutex.
void AnswerWith(TuningState& state, Context& c, const cv::Mat& result) REQUIRES(state.mu) {
  LetGoOfPreview(state);
  StorePreview(state.img, result, state.preview_pool);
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

// Makes pixels (gray or blue-green-red) the preview without copying them, and answers with it.
// Only pixels that nothing will write into come here: a slot's (slots are replaced, never written
// into; see Refill), a region of the loaded picture, or a drawn copy that belongs to the step alone.
void AnswerWithPixels(TuningState& state, Context& c, cv::Mat pixels) REQUIRES(state.mu) {
  LetGoOfPreview(state);
  auto layout = pixels.type() == CV_8UC1 ? PixelLayout::kGray : PixelLayout::kBGR;
  state.img = PreviewImage{pixels.cols, pixels.rows, layout, std::move(pixels)};
  WritePreview(c, state.img);
}

// The same for pixels drawn small, as the request's `fit` asked, for a picture of size full.
void AnswerWithFitted(TuningState& state, Context& c, cv::Mat pixels, cv::Size full)
    REQUIRES(state.mu) {
  LetGoOfPreview(state);
  state.img = PreviewImage{pixels.cols, pixels.rows, PixelLayout::kBGR, std::move(pixels)};
  state.img_fitted = true;
  state.img_size = full;
  WritePreview(c, state.img, full);
}

// A copy of the loaded picture scaled down to side, to draw on; the scaled picture is kept for
// the next step that draws at that size.
cv::Mat FittedCanvas(TuningState& state, int side) REQUIRES(state.mu) {
  auto& base = state.fitted_base;
  if (base.side != side || base.pixels.empty()) {
    PreviewImage whole{state.mat.cols, state.mat.rows, PixelLayout::kBGR, state.mat};
    base.pixels = FitPicture(whole, side).pixels;
    base.side = side;
  }
  return base.pixels.clone();
}

// The options that make the Box and Crop steps cut pieces (several, straightened or widened)
// rather than the one box.
bool CutsPieces(const CropOptions& o) {
  return o.objects == Objects::kAll || o.straighten || o.margin > 0;
}

std::vector<Piece> PiecesOf(const TuningState& state, const CropOptions& options)
    REQUIRES(state.mu) {
  std::vector<Piece> pieces;
  for (const Found& f : state.objects) pieces.push_back(PieceOf(f, options, state.mat.size()));
  return pieces;
}

// With lossless, the part of the loaded picture a run's cut-out of rect would hold: grown to the
// block grid of a JPEG named so, whose size is still the loaded picture's; rect itself otherwise.
Rectangle AsCut(TuningState& state, const CropOptions& options, const Rectangle& rect)
    REQUIRES(state.mu) {
  if (!options.lossless) return rect;
  if (!state.loaded_grid) {
    std::optional<JpegLayout> layout = GridLayout(state.loaded_path);
    if (layout && UprightSize(layout->stored, layout->orientation) != state.mat_org.size())
      layout.reset();  // the file changed since it was loaded
    state.loaded_grid = layout;
  }
  return *state.loaded_grid ? GridBox(**state.loaded_grid, rect) : rect;
}

// Answers with a drawing on a copy of the picture, at the page's size when it asked for one;
// draw gets the canvas and the picture's full size.
template <typename Draw>
void AnswerWithDrawing(TuningState& state, Context& c, Draw draw) REQUIRES(state.mu) {
  if (auto side = FitSmaller(c.req, state.mat.size())) {
    cv::Mat canvas = FittedCanvas(state, *side);
    draw(canvas, state.mat.size());
    return AnswerWithFitted(state, c, std::move(canvas), state.mat.size());
  }
  cv::Mat canvas = CanvasFrom(state.mat, state.preview_pool);
  draw(canvas, state.mat.size());
  AnswerWithPixels(state, c, std::move(canvas));
}

// Why path gave no image: "missing" (nothing there), "folder", or "not-image" (anything else).
const char* LoadErrorKind(const std::string& path) {
  switch (KindOf(path)) {
    case PathKind::kMissing:
      return "missing";
    case PathKind::kFolder:
      return "folder";
    default:
      return "not-image";
  }
}

}  // namespace

cv::Mat ReadForLoad(const StepInput& in) {
  WriteOut(ConsoleForm(in.config) + "\n");
  return ReadImage(in.config.Demo, cv::IMREAD_COLOR);
}

void LoadHeld(TuningState& state, Context& c, const StepInput& in, cv::Mat read) {
  state.mat = std::move(read);
  if (state.mat.empty()) {
    // The error text is the same for every cause; a page that asks for fitted previews also
    // learns which cause it was, to tell the user what to fix.
    if (ReadFit(c.req).side) c.res.Set("X-Load-Error", LoadErrorKind(in.config.Demo));
    c.Json(200, JsonString("加载文件错误"));
    return;
  }
  state.preview_pool.NewPicture(state.mat.rows, state.mat.cols);
  state.fitted_base = {};
  // A deep copy, made in mat_org's own pixels when they fit. Nothing else ever holds them: the
  // crop's region is let go with its request, and its preview is a copy.
  state.mat.copyTo(state.mat_org);
  state.loaded_path = in.config.Demo;
  state.loaded_grid.reset();
  ++state.loads;
  AnswerWithPixels(state, c, state.mat);
}

void load(TuningState& state, Context& c) {
  StepInput in = BindStep(c);
  // Reading needs no slot, so other steps may run while the file is decoded.
  cv::Mat read = ReadForLoad(in);
  MutexLock lock(state.mu);
  LoadHeld(state, c, in, std::move(read));
}

void GrayHeld(TuningState& state, Context& c, const StepInput& in) {
  const DetectorRow& row = RowOf(in.options.detect);
  Require(!state.mat.empty(), "gray: no image loaded");
  Tuning tuning;
  // A model file that is missing or no model is the request's fault, said in so many words.
  if (std::string unready = TuningFor(in.options, tuning); !unready.empty())
    return c.Text(400, "gray: " + unready);
  if (row.small) {
    // The detector's stage of the picture's small copy: a size of its own.
    cv::Mat stage;
    row.stage(state.mat, tuning, stage);
    state.preview_pool.Give(std::move(state.mat_gray));
    state.mat_gray = std::move(stage);
  } else {
    Refill(state, state.mat_gray, state.mat, CV_8UC1,
           [&](const cv::Mat& in, cv::Mat& out) { row.stage(in, tuning, out); });
  }
  AnswerWithPixels(state, c, state.mat_gray);
}

void BinaryHeld(TuningState& state, Context& c, const StepInput& in) {
  const Threshold& t = in.config.Threshold;
  const Detector detect = in.options.detect;
  Require(!state.mat_gray.empty(), "binary: no grayscale image");
  Refill(state, state.mat_binary, state.mat_gray, state.mat_gray.type(),
         [&](const cv::Mat& in, cv::Mat& out) { ToMask(in, t, detect, out); });
  AnswerWithPixels(state, c, state.mat_binary);
}

void ContourAreaHeld(TuningState& state, Context& c, const StepInput& in) {
  const CropOptions& options = in.options;
  Require(!state.mat_binary.empty(), "ContourArea: no thresholded image");
  Require(!state.mat.empty(), "ContourArea: no image to draw on");
  // A detector's mask may be the small copy's size; outlines are drawn and cut at the picture's.
  // With objects "all", as many as a run would cut (max_objects): a picture of specks gives
  // thousands.
  std::vector<Found> found = FoundIn(state.mat, state.mat_binary, in.config, options);
  Require(!found.empty(), "ContourArea: no object covers the least share asked for");
  state.contour_max = found[0].outline;
  state.contour_tight = found[0].tight;
  state.objects = std::move(found);
  // The drawing reads a copy: the lock is held here, and the analysis cannot see into the lambda.
  // A page that shows the picture smaller gets the outlines drawn at that size: the same lines,
  // without copying and then scaling down the full-size picture.
  if (options.objects == Objects::kAll) {
    const std::vector<Found> objects = state.objects;
    return AnswerWithDrawing(state, c, [&](cv::Mat& canvas, cv::Size full) {
      DrawObjects(canvas, full, objects);
    });
  }
  const Contour outline = state.contour_max;
  AnswerWithDrawing(state, c, [&](cv::Mat& canvas, cv::Size full) {
    DrawOutline(canvas, full, outline);
  });
}

void MinAreaRectHeld(TuningState& state, Context& c, const StepInput& in) {
  const CropOptions& options = in.options;
  const BoxKind kind = options.box;
  Require(!state.contour_max.empty(), "MinAreaRect: no contour chosen");
  Require(!state.mat.empty(), "MinAreaRect: no image to draw on");
  state.min_rect = MinAreaBox(state.contour_max);
  if (CutsPieces(options)) {
    // Every cut-out's frame, turned ones as they lie, numbered when there are several.
    std::vector<Piece> pieces = PiecesOf(state, options);
    return AnswerWithDrawing(state, c, [&](cv::Mat& canvas, cv::Size full) {
      DrawPieces(canvas, full, pieces, options.objects == Objects::kAll);
    });
  }
  // The box that the crop will cut.
  const Rectangle box =
      kind == BoxKind::kTight ? state.contour_tight : state.min_rect.BoundingRect;
  AnswerWithDrawing(state, c, [&](cv::Mat& canvas, cv::Size full) { DrawBox(canvas, full, box); });
}

void CropHeld(TuningState& state, Context& c, const StepInput& in) {
  const CropOptions& options = in.options;
  const BoxKind kind = options.box;
  if (CutsPieces(options)) {
    Require(!state.contour_max.empty(), "crop: no contour chosen");
    Require(!state.mat_org.empty(), "crop: no image loaded");
    std::vector<cv::Mat> cuts;
    for (Piece piece : PiecesOf(state, options)) {
      if (!piece.turned) piece.rect = AsCut(state, options, piece.rect);
      cuts.push_back(CutPiece(state.mat_org, piece));
    }
    if (cuts.size() == 1) {
      cv::Mat shown = cuts[0].clone();
      Require(!shown.empty(), "crop: the box covers no pixels");
      if (auto side = FitSmaller(c.req, shown.size())) {
        PreviewImage whole{shown.cols, shown.rows, PixelLayout::kBGR, shown};
        return AnswerWithFitted(state, c, FitPicture(whole, *side).pixels, shown.size());
      }
      return AnswerWith(state, c, shown);
    }
    // The row is drawn at the size it is answered at: at most the page's `fit` and the longest
    // side the JPEG encoder takes (65500), and never more pixels than a couple of pictures of the
    // loaded size, however unlike the pieces' shapes.
    constexpr int kLongestJpegSide = 65500;
    std::optional<int> fit = ReadFit(c.req).side;
    const RowLimit limit{std::min(fit.value_or(kLongestJpegSide), kLongestJpegSide),
                         2 * static_cast<int64_t>(state.mat_org.total())};
    Row row = SideBySide(cuts, limit);
    cuts.clear();
    Require(!row.pixels.empty(), "crop: the box covers no pixels");
    if (fit && row.pixels.size() != row.full)
      return AnswerWithFitted(state, c, std::move(row.pixels), row.full);
    return AnswerWithPixels(state, c, std::move(row.pixels));
  }
  if (kind == BoxKind::kTight) Require(!state.contour_max.empty(), "crop: no contour chosen");
  // The upright box either way (CutBox cuts the rectangle's upright bounds), grown as a run
  // would with lossless.
  const Rectangle& box =
      kind == BoxKind::kTight ? state.contour_tight : state.min_rect.BoundingRect;
  cv::Mat region = CutRect(state.mat_org, AsCut(state, options, box));
  // A box of no width or height would leave the preview slot empty; fail before touching it.
  Require(!region.empty(), "crop: the box covers no pixels");
  // Scaled straight from the region: no full-size copy of a cut-out that is shown smaller.
  if (auto side = FitSmaller(c.req, region.size()); side && region.type() == CV_8UC3) {
    PreviewImage whole{region.cols, region.rows, PixelLayout::kBGR, region};
    return AnswerWithFitted(state, c, FitPicture(whole, *side).pixels, region.size());
  }
  // The region of the loaded picture is shown as it is, without a copy: nothing writes into
  // mat_org's pixels (a load replaces it), and the encoder reads rows at any stride.
  if (region.type() == CV_8UC3) return AnswerWithPixels(state, c, region);
  AnswerWith(state, c, region);
}

StepInput BindStep(Context& c) {
  StepInput in;
  Bind(c.req, in.config);  // a binding error leaves the unbound fields zero; the step goes on
  BindOptions(c.req, in.options);  // the same: what does not bind stays as the chain has it
  return in;
}

namespace {

// A step's route: its input bound from the request, then its work under the state's mutex.
template <void (*Held)(TuningState&, Context&, const StepInput&)>
void Handle(TuningState& state, Context& c) {
  StepInput in = BindStep(c);
  MutexLock lock(state.mu);
  Held(state, c, in);
}

}  // namespace

void gray(TuningState& state, Context& c) { Handle<GrayHeld>(state, c); }
void binary(TuningState& state, Context& c) { Handle<BinaryHeld>(state, c); }
void ContourArea(TuningState& state, Context& c) { Handle<ContourAreaHeld>(state, c); }
void MinAreaRect(TuningState& state, Context& c) { Handle<MinAreaRectHeld>(state, c); }
void crop(TuningState& state, Context& c) { Handle<CropHeld>(state, c); }

}  // namespace outcrop
