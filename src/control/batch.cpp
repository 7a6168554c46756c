#include "control/batch.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string_view>

#include "control/model.h"
#include "control/suggestions.h"
#include "crop/chain.h"
#include "crop/choose.h"
#include "crop/pieces.h"
#include "crop/crop.h"
#include "crop/source.h"
#include "params/bind.h"
#include "params/options.h"
#include "util/large_pages.h"
#include "util/paths.h"
#include "util/two_at_once.h"

namespace outcrop {

std::vector<std::string> ListBatchFiles(const std::string& dir, Pictures pictures) {
  GlobWalk walk;
  return ListBatchFiles(dir, walk, pictures);
}

std::vector<std::string> ListBatchFiles(const std::string& dir, GlobWalk& walk,
                                        Pictures pictures) {
  static const std::vector<const char*> kUsual = {"*.png", "*.jpg", "*.bmp"};
  // Every picture: the same formats in any letter case, then the other names cameras and scanners
  // give them.
  static const std::vector<const char*> kAll = {
      "*.[pP][nN][gG]",       "*.[jJ][pP][gG]",   "*.[jJ][pP][eE][gG]", "*.[bB][mM][pP]",
      "*.[tT][iI][fF]",       "*.[tT][iI][fF][fF]", "*.[wW][eE][bB][pP]"};
  std::vector<std::string> matches;
  for (const char* pattern : pictures == Pictures::kAll ? kAll : kUsual) {
    std::vector<std::string> found = GlobIn(dir, pattern, walk);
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

// A cut-out made with the lossless option for the part asked of the picture, noted in out.
EncodedCutOut Noted(LosslessCut made, const Rectangle& asked, FileOutcome& out,
                    bool placed = true) {
  out.lossless = true;
  out.placed = placed;
  const Rectangle& r = made.cut;
  int cut_box[4] = {r.Min.x, r.Min.y, r.Max.x - r.Min.x, r.Max.y - r.Min.y};
  int asked_box[4] = {asked.Min.x, asked.Min.y, asked.Max.x - asked.Min.x, asked.Max.y - asked.Min.y};
  std::copy(std::begin(cut_box), std::end(cut_box), out.cut_box);
  std::copy(std::begin(asked_box), std::end(asked_box), out.asked_box);
  out.reencoded = made.reencoded;
  out.quality = made.quality;
  if (!made.reencoded) out.cut = cv::Size(cut_box[2], cut_box[3]);
  return std::move(made.bytes);
}

// turn: the file's cut-outs are written only once every file before it is done and the run goes
// on; when it has stopped meanwhile, nothing is written and the outcome is dropped. Each picture
// buffer goes as soon as the file is done with it, the decoded picture before the file waits for
// its turn, so that a file done early holds only its encoded cut-out while the other one works.
// When that is light (at most half the decoded picture: a JPEG or PNG, not a raw BMP of most
// of the frame), the next file starts meanwhile; a heavy one keeps its place, so that a run holds
// at most two files' pictures and one light file's cut-out at once.
FileOutcome CropOne(const std::string& path, SourceFile source, const StepConfig& config,
                    const CropOptions& options, const Tuning& tuning, bool keep_thumb,
                    const Turn& turn) {
  cv::Mat colour = std::move(source.colour);
  FileOutcome out = NewOutcome(path, Outcome::kUnreadable, colour.size());
  if (colour.empty()) return out;
  std::vector<cv::Mat> cuts;
  {
    CropBuffers buffers;  // the file's own: two warm sets held more memory
    cuts = CutsForRun(colour, config, options, tuning, buffers, out);
  }
  if (cuts.empty()) {
    out.kind = Outcome::kNoObject;
    return out;
  }
  out.cut = cuts[0].size();
  std::string thumb = keep_thumb ? ThumbJpeg(cuts[0], kThumbSide) : std::string();
  const size_t decoded = colour.total() * colour.elemSize();
  EncodedCutOut encoded;
  if (!options.lossless) {
    encoded = EncodeCutOut(path, cuts[0]);
  } else if (std::optional<Rectangle> place = PlaceIn(colour, cuts[0])) {
    // Made from the file's own bytes: the decoded picture goes first.
    cuts.clear();
    colour.release();
    encoded = Noted(LosslessCutAt(path, source, *place), *place, out);
  } else {
    encoded = LosslessForRun(path, source, colour, cuts[0], out);
  }
  source.bytes.clear();
  source.bytes.shrink_to_fit();
  source.blocks = JpegBlocks();
  cuts.clear();
  const bool light = (encoded ? encoded->size() : 0) <= decoded / 2;
  colour.release();
  if (!turn.Wait(light)) return out;
  if (!WriteEncodedCutOut(path, encoded)) {
    out.kind = Outcome::kUnwritable;
    return out;
  }
  out.kind = MadeOutcome(out.cut, out.source);
  out.thumb = std::move(thumb);
  return out;
}

// Every object of the file, cut and encoded before its turn while the encoded cut-outs together
// stay within the decoded picture's size (so a page of a few prints is encoded beside the other
// file's work, as a single cut-out is), and the rest each cut, encoded and written in turn, so
// that the file holds its picture and at most a picture's worth of cut-outs however many objects
// it has; the picture is kept until the last one is written, so the file keeps its place (a heavy
// file) while it waits for its turn. A cancel is honoured between two objects: the file is then
// "cancelled" and keeps the cut-outs written so far. Either way, what an earlier run wrote for
// this file beyond them goes.
FileOutcome CropEach(const std::string& path, SourceFile source, const StepConfig& config,
                     const CropOptions& options, const Tuning& tuning, bool keep_thumb,
                     const Turn& turn, const std::function<bool()>& cancelled) {
  cv::Mat colour = std::move(source.colour);
  FileOutcome out = NewOutcome(path, Outcome::kUnreadable, colour.size());
  if (colour.empty()) return out;
  // Each object's cut-out, encoded from the file itself with the lossless option; what the first
  // one holds goes into the outcome.
  auto encode = [&](const cv::Mat& cut, size_t k) {
    if (!options.lossless) return EncodeCutOut(path, cut);
    FileOutcome later;  // only the first cut-out's note goes into the file's outcome
    FileOutcome& noted = k == 0 ? out : later;
    EncodedCutOut bytes = LosslessForRun(path, source, colour, cut, noted);
    if (k < out.places.size() && noted.placed) {
      FileOutcome::Place& place = out.places[k];
      place.has_cut_box = true;
      std::copy(std::begin(noted.cut_box), std::end(noted.cut_box), place.cut_box);
    }
    return bytes;
  };
  std::vector<Piece> pieces;
  {
    CropBuffers buffers;
    pieces = PiecesForRun(colour, config, options, tuning, buffers, out);
  }
  if (pieces.empty()) {
    out.kind = Outcome::kNoObject;
    return out;
  }
  std::vector<EncodedCutOut> early;
  std::string thumb;
  const size_t budget = colour.total() * colour.elemSize();
  size_t held = 0;
  while (early.size() < pieces.size() && held <= budget) {
    cv::Mat cut = CutPiece(colour, pieces[early.size()]);
    if (early.empty()) {
      out.cut = cut.size();
      if (keep_thumb) thumb = ThumbJpeg(cut, kThumbSide);
    }
    early.push_back(encode(cut, early.size()));
    held += early.back() ? early.back()->size() : 0;
  }
  if (!turn.Wait(false)) return out;
  bool all = true;
  size_t written = 0;
  for (; written < pieces.size(); ++written) {
    if (written > 0 && cancelled()) break;
    EncodedCutOut encoded = written < early.size()
                                ? std::move(early[written])
                                : encode(CutPiece(colour, pieces[written]), written);
    all = WriteEncodedCutOut(path, encoded, written + 1) && all;
  }
  RemoveNumberedCutOutsFrom(path, written + 1);
  out.thumb = std::move(thumb);
  if (written < pieces.size()) {
    out.places.resize(written);
    out.kind = Outcome::kCancelled;
    return out;
  }
  out.kind = all ? MadeOutcome(out.cut, out.source) : Outcome::kUnwritable;
  if (!all) out.thumb.clear();
  return out;
}

// Options that only matter with objects "all" leave the chain alone when it cuts one object.
bool ChainAlone(const CropOptions& options) {
  CropOptions plain = options;
  plain.max_objects = CropOptions{}.max_objects;
  plain.model.clear();  // a model file alone changes nothing but what auto may try
  plain.lossless = false;  // how the cut-out is written, not what is cut
  plain.pictures = Pictures::kUsual;  // which files, not how each is cut
  return plain == CropOptions{};
}

}  // namespace

std::vector<Piece> PiecesForRun(const cv::Mat& colour, const StepConfig& config,
                                const CropOptions& options, const Tuning& tuning,
                                CropBuffers& buffers, FileOutcome& out) {
  Choice choice = ChooseCut(colour, config, options, buffers, tuning);
  const size_t most = static_cast<size_t>(std::max(1, options.max_objects));
  if (options.objects == Objects::kAll && choice.total > most) {
    out.found = choice.total;
    if (choice.pieces.size() > most) choice.pieces.resize(most);
  }
  NoteChoice(out, choice, options, tuning);
  return std::move(choice.pieces);
}

std::vector<cv::Mat> CutsForRun(const cv::Mat& colour, const StepConfig& config,
                                const CropOptions& options, const Tuning& tuning,
                                CropBuffers& buffers, FileOutcome& out) {
  if (ChainAlone(options)) return {CutOutOf(colour, config, buffers)};
  std::vector<cv::Mat> cuts;
  for (const Piece& piece : PiecesForRun(colour, config, options, tuning, buffers, out))
    cuts.push_back(CutPiece(colour, piece));
  return cuts;
}

EncodedCutOut LosslessForRun(const std::string& path, const SourceFile& source,
                             const cv::Mat& colour, const cv::Mat& cut, FileOutcome& out) {
  std::optional<Rectangle> place = PlaceIn(colour, cut);
  return Noted(LosslessCutOut(path, source, colour, cut),
               place ? *place : Rectangle{{0, 0}, {cut.cols, cut.rows}}, out, place.has_value());
}

bool BatchCrop(const StepConfig& config, const CropOptions& options, const Tuning& tuning,
               BatchState& state) {
  // Every listing is made before the first entry shows, so the list a status request sees only
  // grows in the order the files will be cropped.
  // The walk asks for a cancel as it lists, and ends at its budget: a pattern over links or a
  // whole disk cannot hold the run lock for long.
  GlobWalk walk;
  walk.stop = [&state] { return state.CancelAsked(); };
  std::vector<std::string> matches = ListBatchFiles(config.Dir, walk, options.pictures);
  if (walk.end == WalkEnd::kStopped) return false;
  state.Add(matches, walk.end == WalkEnd::kBudget);
  SweepCropFolders(matches);
  FillConversionTables();
  const std::function<bool()> cancelled = [&state] { return state.CancelAsked(); };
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
          SourceFile source =
              ReadSource(matches[i], options.lossless, options.pictures == Pictures::kAll);
          done.source = source.colour.size();
          if (!source.damage.empty()) {
            // Nothing is cut from what happened to decode, and the run goes on.
            done.out = NewOutcome(matches[i], Outcome::kDamaged, cv::Size());
            done.out.damage = std::move(source.damage);
            return done;
          }
          try {
            done.out = options.objects == Objects::kAll
                           ? CropEach(matches[i], std::move(source), config, options, tuning,
                                      i < kKeptThumbs, turn, cancelled)
                           : CropOne(matches[i], std::move(source), config, options, tuning,
                                     i < kKeptThumbs, turn);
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
          const bool cancelled_here = done.out.kind == Outcome::kCancelled;
          state.Mark(i, std::move(done.out));
          if (cancelled_here) throw Cancelled{};  // between two of its objects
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

void recrop(BatchState& state, Context& c) {
  StepConfig config;
  Bind(c.req, config);
  CropOptions options;
  BindOptions(c.req, options);
  Tuning tuning;
  if (std::string error = TuningFor(options, tuning); !error.empty()) return c.Text(400, error);
  std::unique_lock run = state.TryBeginFix();
  if (!run.owns_lock()) return c.Text(409, "a run is under way");
  // The file is read and written under the name the run gave it.
  std::string path;
  std::optional<size_t> i = state.FileOf(config.Demo, &path);
  if (!i) return c.Text(404, "not a file of the last run");
  SourceFile source = ReadSource(path, options.lossless, options.pictures == Pictures::kAll);
  FileOutcome out;
  if (!source.damage.empty()) {
    out = NewOutcome(path, Outcome::kDamaged, cv::Size());
    out.damage = std::move(source.damage);
  } else {
    // One file, whose turn it is at once.
    Turns turns;
    turns.Started();
    turns.Open(0);
    const Turn turn(turns, 0);
    try {
      out = options.objects == Objects::kAll
                ? CropEach(path, std::move(source), config, options, tuning, true, turn,
                           [] { return false; })
                : CropOne(path, std::move(source), config, options, tuning, true, turn);
    } catch (const std::out_of_range& e) {
      return c.Text(400, std::string("these settings cut nothing of it: ") + e.what());
    } catch (const cv::Exception& e) {
      return c.Text(400, std::string("these settings cut nothing of it: ") + e.what());
    }
  }
  out.by_hand = true;
  const Outcome kind = out.kind;
  state.Mark(*i, std::move(out));
  c.Text(200, OutcomeName(kind));
}

void batch(BatchState& state, Context& c) {
  StepConfig config;  // all empty and zero, not the demo defaults
  Bind(c.req, config);
  CropOptions options;
  BindOptions(c.req, options);
  Tuning tuning;
  if (std::string error = TuningFor(options, tuning); !error.empty()) return c.Text(400, error);
  struct GiveBackMemory {
    ~GiveBackMemory() { ReturnFreedMemory(); }
  } give_back;  // once the run is over, whichever way it ended
  std::unique_lock run = state.BeginRun(config.Dir);
  MapLargeBlocks mapped;  // what two files at once free goes back at once
  bool whole = false;
  try {
    whole = BatchCrop(config, options, tuning, state);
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
