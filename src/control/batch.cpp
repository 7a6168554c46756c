#include "control/batch.h"

#include <optional>
#include <string_view>

#include "crop/crop.h"
#include "params/bind.h"
#include "http/json_text.h"
#include "util/paths.h"
#include "util/read_ahead.h"

namespace outcrop {

std::string StatusJson(const Ans& ans) {
  std::string out = "{\"f\":";
  if (ans.F.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < ans.F.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"path\":";
      AppendJsonString(out, ans.F[i].Path);
      out += ans.F[i].Statu ? ",\"statu\":true}" : ",\"statu\":false}";
    }
    out += ']';
  }
  out += ans.Statu ? ",\"statu\":true}" : ",\"statu\":false}";
  return out;
}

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

struct Cancelled {};  // thrown past the read-ahead loop to end a cancelled run

// One file of a run, cut and written; throws as CropRead does when the chain stops the run.
FileOutcome CropOne(const std::string& path, const cv::Mat& colour, const StepConfig& config,
                    CropBuffers& buffers, bool keep_thumb) {
  FileOutcome out{path, Outcome::kUnreadable, colour.size(), {}, {}};
  if (colour.empty()) return out;
  cv::Mat cut = CutOutOf(colour, config, buffers);
  out.cut = cut.size();
  if (!WriteCutOut(path, cut)) {
    out.kind = Outcome::kUnwritable;
    return out;
  }
  out.kind = MadeOutcome(out.cut, out.source);
  if (keep_thumb) out.thumb = ThumbJpeg(cut, kThumbSide);
  return out;
}

// Marks the files the run did not come to.
void MarkLeft(RunOutcomes& run, Outcome kind) {
  for (auto& file : run.files)
    if (file.kind == Outcome::kPending) file.kind = kind;
}

}  // namespace

bool BatchCrop(const StepConfig& config, Ans& ans, BatchLog& log, std::mutex& ans_lock) {
  // Every listing is made before the first entry shows, so the list a status request sees only
  // grows in the order the files will be cropped.
  std::vector<std::string> matches = ListBatchFiles(config.Dir);
  {
    std::lock_guard lock(ans_lock);
    for (const auto& path : matches) {
      ans.F.push_back({path, false});
      log.outcomes.files.push_back({path, Outcome::kPending, {}, {}, {}});
    }
  }
  // The next file is read and decoded on a second core while the current one is cut and written.
  // Entries still turn in list order, cut-outs are written in list order, and nothing is written
  // after a file that stops the run.
  CropBuffers buffers;
  try {
    ForEachReadAhead(
        matches.size(), [&](size_t i) { return ReadForCrop(matches[i]); },
        [&](size_t i, cv::Mat colour) {
          {
            std::lock_guard lock(ans_lock);
            if (log.cancel) throw Cancelled{};
          }
          FileOutcome out;
          try {
            out = CropOne(matches[i], colour, config, buffers, i < kKeptThumbs);
          } catch (...) {
            std::lock_guard lock(ans_lock);
            log.outcomes.files[i].kind = Outcome::kStopped;
            log.outcomes.files[i].source = colour.size();
            throw;
          }
          std::lock_guard lock(ans_lock);
          ans.F[i].Statu = out.kind == Outcome::kCropped || out.kind == Outcome::kWholeFrame;
          log.outcomes.files[i] = std::move(out);  // the list stays whole: runs go one at a time
        });
  } catch (const Cancelled&) {
    std::lock_guard lock(ans_lock);
    MarkLeft(log.outcomes, Outcome::kCancelled);
    return false;
  } catch (...) {
    std::lock_guard lock(ans_lock);
    MarkLeft(log.outcomes, Outcome::kNotReached);
    throw;
  }
  return true;
}

void batch(Ans& ans, BatchLog& log, std::mutex& ans_lock, std::mutex& run_lock, Context& c) {
  StepConfig config;  // all empty and zero, not the demo defaults
  Bind(c.req, config);
  std::lock_guard run(run_lock);
  {
    std::lock_guard lock(ans_lock);
    ans.F = {};  // drops the last run's capacity too
    ans.Statu = false;
    log = {};
    log.outcomes.running = true;
  }
  bool whole = false;
  try {
    whole = BatchCrop(config, ans, log, ans_lock);
  } catch (...) {
    std::lock_guard lock(ans_lock);
    log.outcomes.running = false;
    throw;
  }
  {
    std::lock_guard lock(ans_lock);
    ans.Statu = whole;
    log.outcomes.running = false;
  }
  c.Text(200, whole ? "ok" : "cancelled");
}

void cancel(BatchLog& log, std::mutex& ans_lock, Context& c) {
  bool running;
  {
    std::lock_guard lock(ans_lock);
    running = log.outcomes.running;
    if (running) log.cancel = true;
  }
  c.Text(200, running ? "cancelling" : "no run");
}

void outcomes(const BatchLog& log, std::mutex& ans_lock, Context& c) {
  std::string body;
  {
    std::lock_guard lock(ans_lock);
    body = OutcomesJson(log.outcomes);
  }
  c.Json(200, std::move(body));
}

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

void outcome_thumb(const BatchLog& log, std::mutex& ans_lock, Context& c) {
  std::optional<size_t> index = ThumbIndex(c.req.query);
  std::string jpeg;
  if (index) {
    std::lock_guard lock(ans_lock);
    if (*index < log.outcomes.files.size()) jpeg = log.outcomes.files[*index].thumb;
  }
  if (jpeg.empty()) return c.Text(404, "no such cut-out");
  c.res.status = 200;
  c.res.Set("Content-Type", "image/jpeg");
  c.res.Set("Cache-Control", "no-store");
  c.res.body = std::move(jpeg);
  c.res.written = true;
}

void getstatu(const Ans& ans, std::mutex& ans_lock, Context& c) {
  std::string body;
  {
    std::lock_guard lock(ans_lock);
    body = StatusJson(ans);
  }
  c.Json(200, std::move(body));
}

}  // namespace outcrop
