// The tool behind bench/scenes: makes the labelled scene set, checks its own cut-out locator on
// cut-outs whose place it knows, and scores the real program's batch over the set.
//
//   outcrop_scenes gen DIR SEED COUNT [HARDER]   make the set in DIR (pictures and truth.tsv);
//       HARDER (shadows, light, noise or mixed) makes its photos harder than the usual
//   outcrop_scenes selfcheck DIR                 locate known cut-outs of the set's pictures
//   outcrop_scenes run PORT DIR [--list] [--keep]
//       POST /batch over DIR once per configuration, scoring the cut-outs each run wrote in
//       DIR/crop before the next run; --keep leaves them in DIR/crop-<configuration>
//   outcrop_scenes score DIR [--list]            score the cut-outs in DIR/crop as they are
//   outcrop_scenes gen-scans DIR SEED COUNT      make the set of flatbed scans in DIR
//   outcrop_scenes selfcheck-scans DIR           check the scans' truth and their scorer
//   outcrop_scenes run-scans PORT DIR [--list] [--keep]
//       the same as run over the scans, with their own configurations and figures
//   outcrop_scenes score-scans DIR CROPDIR [--list]
//       score the cut-outs in CROPDIR against the /outcomes answer kept there (outcomes.json)
//   outcrop_scenes copy-real SRC DEST [dev|held]
//       copy a real set's pictures (all, or one half of them by name) and truth.json into DEST
//   outcrop_scenes run-real PORT DIR... [--split dev|held] [--list] [--keep]
//       the same as run over copies of real sets, placing each cut-out by the /outcomes answer
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "bench_client.h"
#include "scene_batch.h"
#include "scene_locate.h"
#include "scene_real.h"
#include "scene_scan_run.h"
#include "scene_scan_score.h"
#include "scene_set.h"
#include "scene_truth.h"

namespace fs = std::filesystem;
using namespace outcrop_bench;

namespace {

// What one cut-out of one picture scored.
struct FileScore {
  std::string name, kind, ground, note;
  double iou = 0;
  bool whole = false, written = false,
       inexact = false;  // inexact: a PNG cut-out found no exact place
};

FileScore ScoreFile(const fs::path& dir, const std::vector<TruthObject>& objects) {
  const TruthObject& first = objects.front();
  FileScore score{first.name, first.kind, first.ground, "no cut-out"};
  fs::path cut_file = dir / "crop" / first.name;
  if (!fs::exists(cut_file)) return score;
  cv::Mat cut = cv::imread(cut_file.string(), cv::IMREAD_COLOR);
  cv::Mat source = cv::imread((dir / first.name).string(), cv::IMREAD_COLOR);
  score.written = true;
  auto found = LocateCutOut(source, cut);
  if (!found) {
    score.note = "cut-out unreadable or larger than its source";
    return score;
  }
  score.whole = found->rect.area() >= 0.98 * source.total();
  score.inexact = fs::path(first.name).extension() == ".png" && found->difference > 0;
  for (const auto& t : objects) score.iou = std::max(score.iou, IoU(found->rect, t.box));
  const cv::Rect& r = found->rect;
  const cv::Rect& b = first.box;
  char note[160];
  std::snprintf(note, sizeof note, "cut %d,%d %dx%d  true %d,%d %dx%d  difference %.2f", r.x, r.y,
                r.width, r.height, b.x, b.y, b.width, b.height, found->difference);
  score.note = note;
  return score;
}

struct RunFigures {
  std::string name;
  double per_image = 0, right = 0, median = 0;
  int whole = 0, missing = 0;
};

// "paper 3/15, cloth ...": the share right by one of the truth's columns.
std::string RightBy(const std::vector<FileScore>& scores, std::string FileScore::*column) {
  std::map<std::string, std::pair<int, int>> counts;
  std::vector<std::string> order;
  for (const auto& s : scores) {
    if (!counts.count(s.*column)) order.push_back(s.*column);
    auto& [right, all] = counts[s.*column];
    right += s.iou >= 0.9;
    ++all;
  }
  std::string out;
  for (const auto& key : order)
    out += (out.empty() ? "" : ", ") + key + " " + std::to_string(counts[key].first) + "/" +
           std::to_string(counts[key].second);
  return out;
}

RunFigures Report(const std::string& name, double per_image, const std::vector<FileScore>& scores,
                  bool list) {
  RunFigures f{name, per_image};
  std::vector<double> ious;
  int right = 0, inexact = 0;
  for (const auto& s : scores) {
    ious.push_back(s.iou);
    right += s.iou >= 0.9;
    f.whole += s.whole;
    f.missing += !s.written;
    inexact += s.inexact;
    if (list)
      std::printf("  %-9s %-7s %-6s IoU %.3f  %s\n", s.name.c_str(), s.kind.c_str(),
                  s.ground.c_str(), s.iou, s.note.c_str());
  }
  f.right = 100.0 * right / static_cast<double>(scores.size());
  f.median = Median(ious);
  std::printf(
      "   right (IoU >= 0.9) %d of %zu (%.1f %%), median IoU %.3f, whole frame %d, no cut-out %d\n",
      right, scores.size(), f.right, f.median, f.whole, f.missing);
  std::printf("   right by ground: %s\n   right by object: %s\n",
              RightBy(scores, &FileScore::ground).c_str(),
              RightBy(scores, &FileScore::kind).c_str());
  if (inexact)
    std::printf("   WARNING: %d PNG cut-outs matched no place of their source exactly\n", inexact);
  return f;
}

std::vector<FileScore> ScoreAll(const fs::path& dir,
                                const std::vector<std::vector<TruthObject>>& pictures) {
  std::vector<FileScore> scores;
  for (const auto& objects : pictures) scores.push_back(ScoreFile(dir, objects));
  return scores;
}

int Run(unsigned short port, const fs::path& dir, bool list, bool keep) {
  auto pictures = ByPicture(ReadTruth(dir / "truth.tsv"));
  std::vector<RunFigures> figures;
  for (const auto& [name, extra] : BatchConfigurations()) {
    fs::remove_all(dir / "crop");  // a cut-out left by an earlier run must not count
    Client client(port);
    std::string answer;
    auto t0 = std::chrono::steady_clock::now();
    int status = client.Post("/batch", BatchBody(dir, extra), &answer);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double per_image = seconds / static_cast<double>(pictures.size());
    std::printf("== %s: POST /batch answered %d \"%s\" after %.2f s; %zu files, %.3f s/image\n",
                name.c_str(), status, answer.substr(0, 60).c_str(), seconds, pictures.size(),
                per_image);
    if (status != 200)
      std::printf(
          "   the run did not end normally: files it did not reach have no cut-out and count as "
          "wrong\n");
    figures.push_back(Report(name, per_image, ScoreAll(dir, pictures), list));
    if (keep) {
      fs::remove_all(dir / ("crop-" + name));
      if (fs::exists(dir / "crop")) fs::rename(dir / "crop", dir / ("crop-" + name));
    }
  }
  fs::remove_all(dir / "crop");
  std::printf("\n%-12s %8s %11s %12s %11s %9s %15s\n", "config", "right", "median IoU",
              "whole frame", "no cut-out", "s/image", "vs plain batch");
  for (const auto& f : figures)
    std::printf("%-12s %6.1f %% %11.3f %12d %11d %9.3f %15.2f\n", f.name.c_str(), f.right, f.median,
                f.whole, f.missing, f.per_image, f.per_image / figures.front().per_image);
  return 0;
}

// Cut-outs of known places from the set's first pictures, written in their source's format with
// the encoder's defaults as the program writes them, read back and located: each must be found
// exactly where it was cut.
int SelfCheck(const fs::path& dir) {
  auto pictures = ByPicture(ReadTruth(dir / "truth.tsv"));
  fs::path scratch =
      fs::temp_directory_path() / ("outcrop-scenes-check-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  cv::RNG rng(7);
  int checked = 0, missed = 0;
  double worst_jpeg = 0;
  for (size_t p = 0; p < std::min<size_t>(pictures.size(), 8); ++p) {
    const TruthObject& t = pictures[p].front();
    cv::Mat source = cv::imread((dir / t.name).string(), cv::IMREAD_COLOR);
    cv::Rect frame(cv::Point(), source.size());
    int rx = rng.uniform(0, source.cols / 2), ry = rng.uniform(0, source.rows / 2);
    std::vector<cv::Rect> places = {
        t.box,
        (t.box + cv::Size(14, 9) - cv::Point(7, 3)) & frame,
        frame,
        cv::Rect(1, 0, source.cols - 1, source.rows),
        cv::Rect(rx, ry, rng.uniform(16, source.cols / 2), rng.uniform(16, source.rows / 2)),
        cv::Rect(t.box.x + t.box.width / 2 - 20, t.box.y + t.box.height / 2 - 15, 41, 31) & frame};
    for (const auto& place : places) {
      fs::path file = scratch / ("cut" + fs::path(t.name).extension().string());
      cv::imwrite(file.string(), source(place));
      cv::Mat cut = cv::imread(file.string(), cv::IMREAD_COLOR);
      auto found = LocateCutOut(source, cut);
      // A small cut-out of plain ground or of an object's even middle may show the same pixels
      // at another place too: that place is as right an answer as the one it was cut at.
      bool same_elsewhere = found && found->rect.size() == place.size() &&
                            (found->rect & frame) == found->rect &&
                            cv::norm(source(found->rect), source(place), cv::NORM_INF) == 0;
      bool hit = found && ((found->rect == place && IoU(found->rect, place) == 1.0) || same_elsewhere);
      ++checked;
      missed += !hit;
      if (found && file.extension() == ".jpg") worst_jpeg = std::max(worst_jpeg, found->difference);
      if (!hit || (file.extension() == ".png" && found->difference != 0))
        std::printf("selfcheck: %s cut at %d,%d %dx%d was found at %d,%d\n", t.name.c_str(),
                    place.x, place.y, place.width, place.height, found ? found->rect.x : -1,
                    found ? found->rect.y : -1);
    }
  }
  fs::remove_all(scratch);
  std::printf(
      "locator check: %d of %d known cut-outs found at their exact place (IoU 1.0), or where "
      "the picture shows the very same pixels; "
      "largest JPEG difference %.2f\n",
      checked - missed, checked, worst_jpeg);
  return missed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if ((args.size() == 4 || args.size() == 5) && args[0] == "gen") {
      MakeSceneSet(args[1], std::stoull(args[2]), std::stoi(args[3]),
                   args.size() == 5 ? args[4] : "");
      return 0;
    }
    if (args.size() == 4 && args[0] == "gen-scans") {
      MakeScanSet(args[1], std::stoull(args[2]), std::stoi(args[3]));
      return 0;
    }
    if (args.size() == 2 && args[0] == "selfcheck") return SelfCheck(args[1]);
    if ((args.size() == 2 || (args.size() == 3 && args[2] == "--list")) && args[0] == "score") {
      Report("cut-outs in " + args[1] + "/crop", 0,
             ScoreAll(args[1], ByPicture(ReadTruth(fs::path(args[1]) / "truth.tsv"))),
             args.size() == 3);
      return 0;
    }
    auto has = [&](const char* flag) {
      return std::find(args.begin() + std::min<size_t>(args.size(), 3), args.end(), flag) !=
             args.end();
    };
    if (args.size() >= 3 && (args[0] == "run" || args[0] == "run-scans"))
      return (args[0] == "run" ? Run : RunScans)(static_cast<unsigned short>(std::stoi(args[1])),
                                                 args[2], has("--list"), has("--keep"));
    if ((args.size() == 3 || args.size() == 4) && args[0] == "copy-real") {
      int copied = CopyRealSet(args[1], args[2], args.size() == 4 ? args[3] : "");
      if (copied) std::printf("copied %d files of %s into %s\n", copied, args[1].c_str(), args[2].c_str());
      return 0;
    }
    if (args.size() >= 3 && args[0] == "run-real") {
      std::vector<fs::path> dirs;
      std::string split;
      bool list = false, keep = false;
      for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--list") list = true;
        else if (args[i] == "--keep") keep = true;
        else if (args[i] == "--split" && i + 1 < args.size()) split = args[++i];
        else dirs.push_back(args[i]);
      }
      if (!dirs.empty())
        return RunReal(static_cast<unsigned short>(std::stoi(args[1])), dirs, split, list, keep);
    }
    if (args.size() == 2 && args[0] == "selfcheck-scans") return SelfCheckScans(args[1]);
    if (args.size() >= 3 && args[0] == "score-scans")
      return ScoreScans(args[1], args[2], has("--list"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "outcrop_scenes: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: outcrop_scenes gen DIR SEED COUNT [HARDER] | selfcheck DIR | run PORT DIR [--list] "
               "[--keep] | score DIR [--list] | gen-scans DIR SEED COUNT | selfcheck-scans DIR | "
               "run-scans PORT DIR [--list] [--keep] | score-scans DIR CROPDIR [--list] | "
               "copy-real SRC DEST [dev|held] | run-real PORT DIR... [--split dev|held] [--list] "
               "[--keep]\n");
  return 2;
}
