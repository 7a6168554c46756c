#include "control/batch.h"

#include "crop/crop.h"
#include "http/binding/bind.h"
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

void BatchCrop(const StepConfig& config, Ans& ans, std::mutex& ans_lock) {
  // Every listing is made before the first entry shows, so the list a status request sees only
  // grows in the order the files will be cropped.
  std::vector<std::string> matches;
  for (const char* pattern : {"*.png", "*.jpg", "*.bmp"}) {
    std::vector<std::string> found = GlobIn(config.Dir, pattern);
    matches.insert(matches.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  {
    std::lock_guard lock(ans_lock);
    for (const auto& path : matches) ans.F.push_back({path, false});
  }
  // The next file is read and decoded on a second core while the current one is cut and written.
  // Entries still turn in list order, cut-outs are written in list order, and nothing is written
  // after a file that stops the run.
  CropBuffers buffers;
  ForEachReadAhead(
      matches.size(), [&](size_t i) { return ReadForCrop(matches[i]); },
      [&](size_t i, cv::Mat colour) {
        bool written = CropRead(matches[i], colour, config, buffers);
        std::lock_guard lock(ans_lock);
        ans.F[i].Statu = written;  // the list stays whole: runs go one at a time
      });
}

void batch(Ans& ans, std::mutex& ans_lock, std::mutex& run_lock, Context& c) {
  StepConfig config;  // all empty and zero, not the demo defaults
  Bind(c.req, config);
  std::lock_guard run(run_lock);
  {
    std::lock_guard lock(ans_lock);
    ans.F = {};  // drops the last run's capacity too
    ans.Statu = false;
  }
  BatchCrop(config, ans, ans_lock);
  {
    std::lock_guard lock(ans_lock);
    ans.Statu = true;
  }
  c.Text(200, "ok");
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
