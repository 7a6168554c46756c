#include "control/batch.h"

#include <exception>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string_view>

#include "control/suggestions.h"
#include "crop/chain.h"
#include "crop/choose.h"
#include "crop/pieces.h"
#include "crop/crop.h"
#include "params/bind.h"
#include "params/options.h"
#include "util/large_pages.h"
#include "util/paths.h"
#include "util/two_at_once.h"

namespace outcrop {

std::vector<std::string> ListBatchFiles(const std::string& dir) {
  std::vector<std::string> matches;
  for (const char* pattern : {"*.png", "*.jpg", "*.bmp"}) {
    std::vector<std::string> found = GlobIn(dir, pattern);
    matches.insert(matches.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  return matches;
}

namespace {

struct Cancelled {};  // thrown past the run's loop to end a cancelled run

// OpenCV fills its Lab conversion tables on first use without a lock: two files that reach the
// ground analysis at once would both fill them, and one copy would be lost. Filled here once, on
// one thread, before a run works on two files at once.
void FillConversionTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::Mat lab;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), lab, cv::COLOR_BGR2Lab);
    cv::cvtColor(cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(0)), lab, cv::COLOR_BGR2Lab);
  });
}

size_t HeldBytes(const std::vector<EncodedCutOut>& encoded) {
  size_t held = 0;
  for (const EncodedCutOut& bytes : encoded)
    if (bytes) held += bytes->size();
  return held;
}

// turn: the file's cut-outs are written only once every file before it is done and the run goes
// on; when it has stopped meanwhile, nothing is written and the outcome is dropped. Each picture
// buffer goes as soon as the file is done with it, the decoded picture before the file waits for
// its turn, so that a file done early holds only its encoded cut-outs while the other one works.
// When those are light (at most half the decoded picture: a JPEG or PNG, not a raw BMP of most
// of the frame), the next file starts meanwhile; a heavy one keeps its place, so that a run holds
// at most two files' pictures and one light file's cut-outs at once.
FileOutcome CropOne(const std::string& path, cv::Mat colour, const StepConfig& config,
                    const CropOptions& options, bool keep_thumb, const Turn& turn) {
  FileOutcome out = NewOutcome(path, Outcome::kUnreadable, colour.size());
  if (colour.empty()) return out;
  std::vector<cv::Mat> cuts;
  {
    CropBuffers buffers;  // the file's own: two warm sets held more memory
    cuts = CutsForRun(colour, config, options, buffers, out);
  }
  if (cuts.empty()) {
    out.kind = Outcome::kNoObject;
    return out;
  }
  out.cut = cuts[0].size();
  std::vector<EncodedCutOut> encoded = EncodeCuts(path, cuts, options.objects);
  std::string thumb = keep_thumb ? ThumbJpeg(cuts[0], kThumbSide) : std::string();
  cuts.clear();
  const bool light = HeldBytes(encoded) <= colour.total() * colour.elemSize() / 2;
  colour.release();
  if (!turn.Wait(light)) return out;
  if (!WriteEncodedCuts(path, encoded, options.objects)) {
    out.kind = Outcome::kUnwritable;
    return out;
  }
  out.kind = MadeOutcome(out.cut, out.source);
  out.thumb = std::move(thumb);
  return out;
}

}  // namespace

std::vector<cv::Mat> CutsForRun(const cv::Mat& colour, const StepConfig& config,
                                const CropOptions& options, CropBuffers& buffers,
                                FileOutcome& out) {
  if (options == CropOptions{}) return {CutOutOf(colour, config, buffers)};
  Choice choice = ChooseCut(colour, config, options, buffers);
  NoteChoice(out, choice, options);
  std::vector<cv::Mat> cuts;
  for (const Piece& piece : choice.pieces) cuts.push_back(CutPiece(colour, piece));
  return cuts;
}

std::vector<EncodedCutOut> EncodeCuts(const std::string& path, const std::vector<cv::Mat>& cuts,
                                      Objects objects) {
  std::vector<EncodedCutOut> encoded;
  for (size_t k = 0; k < (objects == Objects::kOne ? 1 : cuts.size()); ++k)
    encoded.push_back(EncodeCutOut(path, cuts.at(k)));
  return encoded;
}

bool WriteEncodedCuts(const std::string& path, const std::vector<EncodedCutOut>& encoded,
                      Objects objects) {
  if (objects == Objects::kOne) return WriteEncodedCutOut(path, encoded.at(0));
  bool all = true;
  for (size_t k = 0; k < encoded.size(); ++k)
    all = WriteEncodedCutOut(path, encoded[k], k + 1) && all;
  return all;
}

bool WriteCuts(const std::string& path, const std::vector<cv::Mat>& cuts, Objects objects) {
  return WriteEncodedCuts(path, EncodeCuts(path, cuts, objects), objects);
}

bool BatchCrop(const StepConfig& config, const CropOptions& options, BatchState& state) {
  // Every listing is made before the first entry shows, so the list a status request sees only
  // grows in the order the files will be cropped.
  std::vector<std::string> matches = ListBatchFiles(config.Dir);
  state.Add(matches);
  SweepCropFolders(matches);
  FillConversionTables();
  // Two files at once, each read, decoded, cut and encoded on a core of its own; a file's cut-outs
  // are written, and its entry turns, only after every file before it. So entries still turn in
  // list order, cut-outs are written in list order, a cancel stops the run before the next file,
  // and nothing is written after a file that stops the run.
  struct Done {
    FileOutcome out;
    cv::Size source;
    std::exception_ptr stop;  // the crop stopped the run
  };
  try {
    ForEachTwoAtOnce(
        matches.size(),
        [&](size_t) {
          if (state.CancelAsked()) throw Cancelled{};
        },
        [&](size_t i, const Turn& turn) {
          Done done;
          cv::Mat colour = ReadForCrop(matches[i]);
          done.source = colour.size();
          try {
            done.out = CropOne(matches[i], std::move(colour), config, options, i < kKeptThumbs,
                               turn);
          } catch (...) {
            done.stop = std::current_exception();
          }
          return done;
        },
        [&](size_t i, Done done) {
          if (done.stop) {
            state.MarkStopped(i, done.source);
            std::rethrow_exception(done.stop);
          }
          state.Mark(i, std::move(done.out));
        });
  } catch (const Cancelled&) {
    state.MarkLeft(Outcome::kCancelled);
    return false;
  } catch (...) {
    state.MarkLeft(Outcome::kNotReached);
    throw;
  }
  return true;
}

void batch(BatchState& state, Context& c) {
  StepConfig config;  // all empty and zero, not the demo defaults
  Bind(c.req, config);
  CropOptions options;
  BindOptions(c.req, options);
  struct GiveBackMemory {
    ~GiveBackMemory() { ReturnFreedMemory(); }
  } give_back;  // once the run is over, whichever way it ended
  std::unique_lock run = state.BeginRun(config.Dir);
  MapLargeBlocks mapped;  // what two files at once free goes back at once
  bool whole = false;
  try {
    whole = BatchCrop(config, options, state);
  } catch (...) {
    state.Finish(false);
    throw;
  }
  state.Finish(whole);
  c.Text(200, whole ? "ok" : "cancelled");
}

void cancel(BatchState& state, Context& c) {
  c.Text(200, state.Cancel() ? "cancelling" : "no run");
}

void outcomes(BatchState& state, Context& c) { c.Json(200, state.OutcomesJson()); }

namespace {

// The index named by the query "i=N" and nothing else; nullopt for any other query.
std::optional<size_t> ThumbIndex(std::string_view query) {
  if (!query.starts_with("i=") || query.size() < 3 || query.size() > 12) return std::nullopt;
  size_t index = 0;
  for (char ch : query.substr(2)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(ch - '0');
  }
  return index;
}

}  // namespace

void outcome_thumb(BatchState& state, Context& c) {
  std::optional<size_t> index = ThumbIndex(c.req.query);
  std::string jpeg = index ? state.Thumb(*index) : std::string();
  if (jpeg.empty()) return c.Text(404, "no such cut-out");
  c.res.status = 200;
  c.res.Set("Content-Type", "image/jpeg");
  c.res.Set("Cache-Control", "no-store");
  c.res.body = std::move(jpeg);
  c.res.written = true;
}

void getstatu(BatchState& state, Context& c) { c.Json(200, state.StatusJson()); }

}  // namespace outcrop
