/*
 * Runs the program's batch over the scan set, scores what it leaves, and checks the scorer against
 * answers whose figures are known beforehand. RunScans, ScoreScans and SelfCheckScans each read
 * truth.tsv, group it by picture and pass it with an answer and a crop folder to ScorePages, whose
 * scores SumPages turns into one row of figures. The configurations of RunScans share dir/crop, so
 * each must be scored, and moved away if kept, before the next begins. The self-check alters only
 * the JSON answer from case to case, over one common folder of files.
 */
#include "scene_scan_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>

#include "bench_client.h"
#include "scene_scan_output.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace outcrop_bench {

namespace {

using Pages = std::vector<std::vector<TruthObject>>;

std::vector<PageScore> ScorePages(const fs::path& dir, const Pages& pages, const json& outcomes,
                                  const fs::path& crop_dir) {
  std::map<std::string, json> entries = EntriesByName(outcomes);
  std::vector<PageScore> scores;
  for (const auto& prints : pages) {
    // The picture's name comes from its first print, so a page in the list must hold at least one.
    const std::string& name = prints.front().name;
    cv::Mat source = cv::imread((dir / name).string(), cv::IMREAD_COLOR);
    auto it = entries.find(name);
    // A scan the answer does not mention gets a null entry, which yields no cut-outs; its prints
    // are still scored.
    const json* entry = it == entries.end() ? nullptr : &it->second;
    scores.push_back(ScorePage(prints, CutsOf(entry, name, source, crop_dir), source));
  }
  return scores;
}

json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return json::parse(in);
}

void WriteJson(const fs::path& file, const json& value) {
  // The crop folder was removed before the batch and may not have come back if the batch wrote
  // nothing.
  fs::create_directories(file.parent_path());
  std::ofstream out(file);
  out << value.dump() << '\n';
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// One configuration's run: the batch timed, its answer kept beside the cut-outs, then scored.
ScanFigures RunOne(unsigned short port, const fs::path& dir, const Pages& pages, const char* name,
                   json body, bool list) {
  fs::remove_all(dir / "crop");  // a cut-out left by an earlier run must not count
  // body is this call's own copy, so the caller's configuration stays without a folder.
  body["dir"] = fs::absolute(dir).string();
  Client client(port);
  std::string answer;
  auto t0 = std::chrono::steady_clock::now();
  int status = client.Post("/batch", body.dump(), &answer);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double per_page = seconds / static_cast<double>(pages.size());
  std::printf("== %s: POST /batch answered %d \"%s\" after %.2f s; %zu scans, %.3f s/page\n", name,
              status, answer.substr(0, 60).c_str(), seconds, pages.size(), per_page);
  std::string text;
  int got = client.Send("GET", "/outcomes", "", &text);
  json outcomes = got == 200 ? json::parse(text) : json{{"files", json::array()}};
  if (got != 200) std::printf("   GET /outcomes answered %d: every print counts as missed\n", got);
  // Written before scoring and beside the cut-outs, so that ScoreScans can score the same run
  // again without the program.
  WriteJson(dir / "crop" / "outcomes.json", outcomes);
  std::vector<PageScore> scores = ScorePages(dir, pages, outcomes, dir / "crop");
  ScanFigures figures = SumPages(name, scores);
  figures.per_page = per_page;
  PrintScanFigures(figures, scores, list);
  return figures;
}

// The truth's own agreement: the top edge's angle and the sides' lengths from the corners.
bool CheckTruthPoses(const Pages& pages) {
  double worst_angle = 0, worst_side = 0;
  int prints = 0;
  for (const auto& page : pages)
    for (const auto& t : page) {
      if (t.corners.size() != 4 || t.size.area() <= 0) continue;
      cv::Point2f top = t.corners[1] - t.corners[0], side = t.corners[3] - t.corners[0];
      double angle = std::atan2(top.y, top.x) * 180 / CV_PI;
      // A plain difference is enough, with no wrapping at 180°, because MakeScan turns its prints
      // by 8° at most.
      worst_angle = std::max(worst_angle, std::abs(angle - t.angle));
      worst_side = std::max({worst_side, std::abs(cv::norm(top) - t.size.width),
                             std::abs(cv::norm(side) - t.size.height)});
      ++prints;
    }
  // A truth without a single usable print fails, since its worst figures would otherwise stay at
  // zero and look like agreement.
  bool ok = prints > 0 && worst_angle < 0.01 && worst_side < 0.05;
  std::printf(
      "truth check: %d prints; their corners against their angle and size: worst %.4f°, %.3f px "
      "(%s)\n",
      prints, worst_angle, worst_side, ok ? "agree" : "DISAGREE");
  return ok;
}

// A spoilt copy of a perfect run and what its figures must then be.
struct Case {
  const char* name;
  json outcomes;
  // The conditions capture their counts by value, since they are called after Cases has returned.
  std::function<bool(const ScanFigures&)> holds;
  const char* expected;
};

// Finds a page for the swapped case, which shows up only through sizes: had the first two prints
// the same size, each file would still fit the size reported for it. A print and the same format
// lying the other way up count as different.
size_t PageWithTwoSizes(const Pages& pages) {
  for (size_t p = 0; p < pages.size(); ++p)
    if (pages[p].size() >= 2 && pages[p][0].size != pages[p][1].size) return p;
  throw std::runtime_error("no scan among the first with two prints of different sizes");
}

double LargestAngle(const Pages& pages) {
  double out = 0;
  for (const auto& page : pages)
    for (const auto& t : page) out = std::max(out, std::abs(t.angle));
  return out;
}

// The perfect run, and the same with one print's cut-out dropped, a false cut-out added (a patch
// of page), two cut-outs' numbers swapped, and every angle's sign turned.
std::vector<Case> Cases(const fs::path& dir, const Pages& pages, const json& perfect,
                        const fs::path& crop_dir) {
  int prints = 0, n = static_cast<int>(pages.size());
  for (const auto& page : pages) prints += static_cast<int>(page.size());
  size_t two = PageWithTwoSizes(pages);
  json dropped = perfect, extra = perfect, swapped = perfect, turned = perfect;
  json& lost = dropped["files"][two];
  // The page has at least two prints, so at least one piece remains. The dropped print's file
  // stays on disk unread, because CutsOf goes by the pieces and not by the folder's contents.
  lost["pieces"].erase(lost["pieces"].size() - 1);
  lost["objects"] = lost["pieces"].size();
  json& more = extra["files"][0];
  more["pieces"].push_back({{"box", {5, 5, 60, 60}}, {"angle", 0.0}, {"size", {60, 60}}});
  more["objects"] = more["pieces"].size();
  const std::string& first = pages[0].front().name;
  cv::Mat page = cv::imread((dir / first).string(), cv::IMREAD_COLOR);
  // The patch is stored under the number of the added piece: on a page of three prints it becomes
  // NAME-4. The other cases share the folder but list no such piece, so the file does not touch
  // their figures.
  cv::imwrite(NumberedPath(crop_dir, first, more["pieces"].size()).string(),
              page(cv::Rect(5, 5, 60, 60)));
  // Only the entries change places, not the files. Piece 1 now carries the second print's box,
  // angle and size but is read from the first print's file, so both prints are still found while
  // both files disagree with their reported size.
  std::swap(swapped["files"][two]["pieces"][0], swapped["files"][two]["pieces"][1]);
  for (auto& file : turned["files"])
    for (auto& piece : file["pieces"]) piece["angle"] = -piece["angle"].get<double>();
  // A print truly at 7.5° and reported at -7.5° is 15° off, so the worst residual is twice the
  // largest angle.
  double twice = 2 * LargestAngle(pages);
  return {
      {"perfect", perfect,
       [=](const ScanFigures& f) {
         return f.found == prints && f.false_cuts == 0 && f.complete_pages == n &&
                f.clean_pages == n && f.missing_files == 0 && f.size_disagreements == 0 &&
                f.angle_residual.size() == static_cast<size_t>(prints) &&
                Worst(f.angle_residual) < 0.02 && Worst(f.width_error) == 0 &&
                Worst(f.height_error) == 0 && Median(f.content) < 3;
       },
       "every print found, none false, residual < 0.02°, sizes exact, content median < 3"},
      {"dropped", dropped,
       [=](const ScanFigures& f) {
         return f.found == prints - 1 && f.false_cuts == 0 && f.complete_pages == n - 1;
       },
       "one print fewer found, one page incomplete, none false"},
      {"false", extra,
       [=](const ScanFigures& f) {
         return f.found == prints && f.false_cuts == 1 && f.clean_pages == n - 1;
       },
       "every print found, one false cut-out, one page not clean"},
      {"swapped", swapped,
       [=](const ScanFigures& f) {
         return f.found == prints && f.size_disagreements == 2 && Worst(f.content) > 10;
       },
       "every print found, two files not of their reported size, worst content > 10"},
      {"sign", turned,
       [=](const ScanFigures& f) {
         return f.found == prints && std::abs(Worst(f.angle_residual) - twice) < 0.05;
       },
       "every print found, worst residual twice the largest true angle"},
  };
}

}  // namespace

int RunScans(unsigned short port, const fs::path& dir, bool list, bool keep) {
  Pages pages = ByPicture(ReadTruth(dir / "truth.tsv"));
  const json chain = {{"thresh", 127}, {"maxvalue", 255}, {"threshold_type", 0}};
  const json page = {{"thresh", 48}, {"maxvalue", 255}, {"threshold_type", 0}};
  const std::pair<const char*, json> configurations[] = {
      {"plain", {{"threshold", chain}, {"contour_index", 0}}},
      {"scan", {{"objects", "all"}, {"straighten", true}, {"detect", "scan"}, {"threshold", page}}},
      {"auto", {{"objects", "all"}, {"straighten", true}, {"auto", true}}}};
  std::vector<ScanFigures> runs;
  for (const auto& [name, body] : configurations) {
    runs.push_back(RunOne(port, dir, pages, name, body, list));
    if (!keep) continue;
    fs::path kept = dir / ("crop-" + std::string(name));
    // A folder kept from an earlier run has to go first, as rename does not replace a directory
    // that has files in it.
    fs::remove_all(kept);
    if (fs::exists(dir / "crop")) fs::rename(dir / "crop", kept);
  }
  // Clears the last run's cut-outs when they are not kept; with keep they have already been moved
  // away.
  fs::remove_all(dir / "crop");
  PrintScanTable(runs);
  return 0;
}

int ScoreScans(const fs::path& dir, const fs::path& crop_dir, bool list) {
  Pages pages = ByPicture(ReadTruth(dir / "truth.tsv"));
  std::vector<PageScore> scores =
      ScorePages(dir, pages, ReadJson(crop_dir / "outcomes.json"), crop_dir);
  PrintScanFigures(SumPages(crop_dir.filename().string(), scores), scores, list);
  return 0;
}

int SelfCheckScans(const fs::path& dir) {
  Pages all = ByPicture(ReadTruth(dir / "truth.tsv"));
  bool ok = CheckTruthPoses(all);
  // The poses are checked on the whole set, but only the first twelve scans at most are cut and
  // scored. PageWithTwoSizes must find its page among these, or the check ends with its exception.
  Pages pages(all.begin(),
              all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(all.size(), 12)));
  // The process number keeps checks running at the same time out of each other's folders; the
  // removal below clears what an earlier process of that number may have left.
  fs::path scratch =
      fs::temp_directory_path() / ("outcrop-scans-check-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  json perfect = WriteTrueCuts(dir, pages, scratch);
  std::vector<ScanFigures> runs;
  std::vector<std::string> verdicts;
  for (const Case& c : Cases(dir, pages, perfect, scratch)) {
    runs.push_back(SumPages(c.name, ScorePages(dir, pages, c.outcomes, scratch)));
    bool holds = c.holds(runs.back());
    // One failed case settles the result, yet the remaining cases are still scored so that the
    // table and the verdicts are complete.
    ok = ok && holds;
    verdicts.push_back(std::string(holds ? "  as it must: " : "  WRONG, must be: ") + c.name +
                       ": " + c.expected);
  }
  fs::remove_all(scratch);
  std::printf("scorer check on cut-outs made from the truth of %zu scans:", pages.size());
  PrintScanTable(runs);
  for (const auto& v : verdicts) std::printf("%s\n", v.c_str());
  return ok ? 0 : 1;
}

}  // namespace outcrop_bench
