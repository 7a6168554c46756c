/*
 * Scores a running batch service on folders of real pictures whose object boxes are known. For
 * each folder and configuration RunReal clears the crop folder, posts the batch, reads /outcomes,
 * and has ScorePicture turn each picture's entry, or the file written for it, into a place whose
 * overlap with the true box is its score. A Tally gathers the scores, those short of right go to a
 * table of misses, and several folders are also pooled by configuration. CopyRealSet fills a
 * folder with such a set, and both choose their pictures through ReadRealTruth.
 */
#include "scene_real.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "bench_client.h"
#include "scene_batch.h"
#include "scene_locate.h"
#include "scene_scan_output.h"
#include "scene_scan_score.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace outcrop_bench {

namespace {

// Least overlap (IoU) for a cut-out to count as right, and as nearly so. A 950 by 950 cut inside a
// true box of 1000 by 1000 scores 0.9025 and is right; one of 900 by 900 scores 0.81 and is only
// near.
constexpr double kRight = 0.9, kNear = 0.75;

// The clutter words in the order the truth's maker ranks them; a word it does not know comes
// after them, so that a new one still shows.
const char* const kGrounds[] = {"plain", "moderate", "busy"};

json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return json::parse(in);
}

// Decides what CopyRealSet may delete, so a suffix added here widens that too. The lambda takes an
// unsigned char because tolower is undefined for negative values, which a plain char can hold.
bool IsPicture(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

std::string BoxText(const cv::Rect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d %dx%d", r.x, r.y, r.width, r.height);
  return text;
}

// The figures of one configuration over one set, kept as counts so that sets can be pooled.
struct Tally {
  std::string set, config;
  int files = 0, right = 0, near = 0, whole = 0, none = 0;
  double seconds = 0;
  // Each value is kept because the median of pooled sets cannot be worked out from the sets' own
  // medians.
  std::vector<double> ious;
  std::map<std::string, std::pair<int, int>> by_ground;  // right, all

  // A right picture also counts as near, so near is never below right. A picture without a placed
  // cut-out still counts as a file and under its background, which keeps failures in the shares.
  void Add(const RealScore& s) {
    ++files;
    right += s.iou >= kRight;
    near += s.iou >= kNear;
    whole += s.whole;
    none += !s.cut;
    ious.push_back(s.iou);
    auto& [r, all] = by_ground[s.background];
    r += s.iou >= kRight;
    ++all;
  }
  // Adds raw counts and seconds, so a large set weighs more in the pooled shares than a small one.
  // The set and config names are left alone; RunReal fills them in for the pooled rows.
  void Add(const Tally& other) {
    files += other.files;
    right += other.right;
    near += other.near;
    whole += other.whole;
    none += other.none;
    seconds += other.seconds;
    ious.insert(ious.end(), other.ious.begin(), other.ious.end());
    for (const auto& [g, c] : other.by_ground) {
      by_ground[g].first += c.first;
      by_ground[g].second += c.second;
    }
  }
  double Share(int n) const { return files ? 100.0 * n / files : 0; }
  double PerImage() const { return files ? seconds / files : 0; }
  // The known words come first even when no picture has them, so callers must look each one up and
  // skip the absent. Other words follow in the map's alphabetical order.
  std::vector<std::string> Grounds() const {
    std::vector<std::string> order(std::begin(kGrounds), std::end(kGrounds));
    for (const auto& [g, c] : by_ground)
      if (std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
    return order;
  }
  std::string ByGround() const {
    std::string out;
    for (const auto& g : Grounds()) {
      auto it = by_ground.find(g);
      if (it == by_ground.end()) continue;
      out += (out.empty() ? "" : ", ") + g + " " + std::to_string(it->second.first) + "/" +
             std::to_string(it->second.second);
    }
    return out;
  }
};

// A picture's cut-out from its /outcomes entry: the place the program names for it when it names
// one, else the written file located in the source. Outcomes without a cut-out (no object found,
// stopped, not reached, unreadable, unwritable) and a file that cannot be placed count as nothing
// found. checked and disagreed count the cut-outs whose named place was also located.
RealScore ScorePicture(const fs::path& dir, const RealTruth& t, const json* entry,
                       int* checked, int* disagreed, int* size_mismatch) {
  RealScore s;
  s.name = t.name;
  s.background = t.background;
  s.outcome = entry ? entry->value("outcome", "") : "no entry";
  s.truth = t.box;
  // Without a usable outcome the score goes back with cut unset, and Tally counts it under none.
  // The outcome text is kept for the list and the misses.
  if (!entry || (s.outcome != "cropped" && s.outcome != "whole frame")) return s;
  if (entry->contains("source")) {
    const auto& size = entry->at("source");
    if (cv::Size(size.at(0).get<int>(), size.at(1).get<int>()) != t.size) ++*size_mismatch;
  }
  fs::path file = dir / "crop" / t.name;
  // Set before the place is known, and taken back below if the cut-out cannot be located, so that
  // such a picture is not counted as a whole frame.
  s.whole = s.outcome == "whole frame";
  if (entry->contains("box")) {
    const auto& b = entry->at("box");
    // The entry's box is x, y, width and height, unlike the truth file's, which holds two opposite
    // corners.
    s.place = cv::Rect(b.at(0).get<int>(), b.at(1).get<int>(), b.at(2).get<int>(),
                       b.at(3).get<int>());
    s.cut = s.boxed = true;
    // A straightened cut-out is no sub-rectangle of its source, so only an upright one can be
    // placed both ways; doing so tells whether the place read here is the one the file shows.
    if (!entry->contains("pieces") && fs::exists(file)) {
      cv::Mat source = cv::imread((dir / t.name).string(), cv::IMREAD_COLOR);
      cv::Mat cut = cv::imread(file.string(), cv::IMREAD_COLOR);
      auto found = LocateCutOut(source, cut);
      // This comparison only feeds the counts for the warning; the score still rests on the place
      // the entry names, even when the two disagree.
      ++*checked;
      *disagreed += !found || IoU(found->rect, s.place) < 0.99;
    }
  } else {
    cv::Mat source = cv::imread((dir / t.name).string(), cv::IMREAD_COLOR);
    cv::Mat cut = cv::imread(file.string(), cv::IMREAD_COLOR);
    auto found = LocateCutOut(source, cut);
    if (!found) {
      s.outcome += ", cut-out not placed";
      s.whole = false;
      return s;
    }
    s.place = found->rect;
    s.cut = true;
  }
  s.iou = IoU(s.place, t.box);
  return s;
}

void WriteMisses(const fs::path& file, const std::vector<RealScore>& scores) {
  std::ofstream out(file);
  out << "name\tiou\toutcome\tcut_x\tcut_y\tcut_w\tcut_h\ttrue_x\ttrue_y\ttrue_w\ttrue_h\tbackground\n";
  for (const auto& s : scores) {
    if (s.iou >= kRight) continue;
    char iou[16];
    std::snprintf(iou, sizeof iou, "%.3f", s.iou);
    out << s.name << '\t' << iou << '\t' << s.outcome;
    // A picture without a cut-out gets four empty cells instead, so that the true box and the
    // background stay in their columns.
    if (s.cut)
      out << '\t' << s.place.x << '\t' << s.place.y << '\t' << s.place.width << '\t'
          << s.place.height;
    else
      out << "\t\t\t\t";
    out << '\t' << s.truth.x << '\t' << s.truth.y << '\t' << s.truth.width << '\t'
        << s.truth.height << '\t' << s.background << '\n';
  }
  // A failed open leaves the stream in a failed state through the writes, so this one test covers
  // that as well as a write that has already failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void PrintTable(const std::vector<Tally>& rows) {
  std::printf("\n%-12s %-11s %14s %14s %10s %11s %10s %8s  %s\n", "set", "config", "right 0.9",
              "right 0.75", "median IoU", "whole frame", "no object", "s/image",
              "right by background");
  for (const auto& t : rows) {
    std::string grounds;
    for (const auto& g : t.Grounds()) {
      auto it = t.by_ground.find(g);
      if (it == t.by_ground.end()) continue;
      char cell[64];
      std::snprintf(cell, sizeof cell, "%s%s %d/%d (%.0f %%)", grounds.empty() ? "" : ", ",
                    g.c_str(), it->second.first, it->second.second,
                    100.0 * it->second.first / it->second.second);
      grounds += cell;
    }
    std::printf("%-12s %-11s %4d %6.1f %% %4d %6.1f %% %10.3f %11d %10d %8.3f  %s\n",
                t.set.c_str(), t.config.c_str(), t.right, t.Share(t.right), t.near,
                t.Share(t.near), Median(t.ious), t.whole, t.none, t.PerImage(), grounds.c_str());
  }
}

}  // namespace

// Returns the pictures sorted by name, all of them for an empty split. It throws for an unknown
// split, a missing key, or an empty size or box, so callers get no picture with a box of zero
// area.
std::vector<RealTruth> ReadRealTruth(const fs::path& file, const std::string& split) {
  json truth = ReadJson(file);
  std::vector<RealTruth> all;
  for (const auto& [name, image] : truth.at("images").items()) {
    const auto& size = image.at("size");
    const auto& box = image.at("box");
    RealTruth t;
    t.name = name;
    t.size = cv::Size(size.at(0).get<int>(), size.at(1).get<int>());
    int x0 = box.at(0).get<int>(), y0 = box.at(1).get<int>();
    // The file holds two corners: 10, 20, 110, 220 becomes a box at 10,20 of 100 by 200. Corners
    // in the wrong order give a negative side, which the check below rejects as empty.
    t.box = cv::Rect(x0, y0, box.at(2).get<int>() - x0, box.at(3).get<int>() - y0);
    if (t.box.empty() || t.size.empty())
      throw std::runtime_error(file.string() + ": " + name + " has an empty size or box");
    std::string ground = image.value("background", "");
    // Only the first word is kept, to group by. Without a space find returns npos, and substr then
    // takes the whole text.
    t.background = ground.substr(0, ground.find(' '));
    all.push_back(std::move(t));
  }
  std::sort(all.begin(), all.end(),
            [](const RealTruth& a, const RealTruth& b) { return a.name < b.name; });
  if (split.empty()) return all;
  if (split != "dev" && split != "held") throw std::runtime_error("no such split: " + split);
  std::vector<RealTruth> half;
  // Takes every other picture: of five, dev gets the first, third and fifth and held the other
  // two. The halves never overlap, but a name added in the middle moves each later picture to the
  // other half.
  for (size_t i = split == "dev" ? 0 : 1; i < all.size(); i += 2) half.push_back(all[i]);
  return half;
}

// Makes dest hold the chosen pictures and no others, leaving its subfolders and other files in
// place. The result counts the files really copied, truth.json included.
int CopyRealSet(const fs::path& source, const fs::path& dest, const std::string& split) {
  auto pictures = ReadRealTruth(source / "truth.json", split);
  fs::create_directories(dest);
  int copied = 0;
  auto copy = [&](const std::string& name) {
    if (!fs::exists(source / name))
      throw std::runtime_error((source / name).string() + " is in the truth but not there");
    // With update_existing, copy_file returns true only when dest lacks the file or holds an older
    // one, so a repeated call over an unchanged set adds 0.
    copied += fs::copy_file(source / name, dest / name, fs::copy_options::update_existing);
  };
  // The truth is copied whole even when a split is asked for, so a later run on dest has to name
  // the same split or it will expect pictures that were not copied.
  copy("truth.json");
  std::vector<std::string> names;
  for (const auto& t : pictures) {
    copy(t.name);
    names.push_back(t.name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& entry : fs::directory_iterator(dest))
    if (entry.is_regular_file() && IsPicture(entry.path()) &&
        !std::binary_search(names.begin(), names.end(), entry.path().filename().string()))
      fs::remove(entry.path());
  return copied;
}

int RunReal(unsigned short port, const std::vector<fs::path>& dirs, const std::string& split,
            bool list, bool keep) {
  std::vector<Tally> rows;
  std::map<std::string, Tally> pooled;
  std::vector<std::string> config_order;
  for (const auto& dir : dirs) {
    auto pictures = ReadRealTruth(dir / "truth.json", split);
    std::string set = dir.filename().string();
    if (set.rfind("real-", 0) == 0) set = set.substr(5);
    std::printf("\n==== %s: %zu pictures in %s\n", set.c_str(), pictures.size(), dir.c_str());
    for (const auto& [name, extra] : BatchConfigurations()) {
      fs::remove_all(dir / "crop");  // a cut-out left by an earlier run must not count
      Client client(port);
      std::string answer;
      // The clock spans the whole request, so s/image is the batch's time shared out over the
      // pictures, not the time of any single one.
      auto t0 = std::chrono::steady_clock::now();
      int status = client.Post("/batch", BatchBody(dir, extra), &answer);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("== %s: POST /batch answered %d \"%s\" after %.2f s; %zu files, %.3f s/image\n",
                  name.c_str(), status, answer.substr(0, 60).c_str(), seconds, pictures.size(),
                  seconds / static_cast<double>(pictures.size()));
      if (status != 200)
        std::printf(
            "   the run did not end normally: files it did not reach have no cut-out and count "
            "as nothing found\n");
      std::string text;
      // Asked for right after this run's POST, since entries are matched to pictures by name alone
      // and those of another configuration would match just as well.
      int got = client.Send("GET", "/outcomes", "", &text);
      json outcomes = got == 200 ? json::parse(text) : json{{"files", json::array()}};
      if (got != 200) std::printf("   GET /outcomes answered %d: every file counts as nothing found\n", got);
      auto entries = EntriesByName(outcomes);

      Tally tally;
      tally.set = set;
      tally.config = name;
      tally.seconds = seconds;
      std::vector<RealScore> scores;
      int checked = 0, disagreed = 0, size_mismatch = 0;
      for (const auto& t : pictures) {
        auto it = entries.find(t.name);
        scores.push_back(ScorePicture(dir, t, it == entries.end() ? nullptr : &it->second,
                                      &checked, &disagreed, &size_mismatch));
        tally.Add(scores.back());
        const RealScore& s = scores.back();
        if (list)
          std::printf("  %-16s IoU %.3f  cut %-18s true %-18s %-8s %s\n", s.name.c_str(), s.iou,
                      s.cut ? BoxText(s.place).c_str() : "-", BoxText(s.truth).c_str(),
                      s.background.c_str(), s.outcome.c_str());
      }
      std::printf(
          "   right (IoU >= 0.9) %d of %d (%.1f %%), at IoU >= 0.75 %d (%.1f %%), median IoU %.3f, "
          "whole frame %d, no object found %d\n",
          tally.right, tally.files, tally.Share(tally.right), tally.near, tally.Share(tally.near),
          Median(tally.ious), tally.whole, tally.none);
      std::printf("   right by background: %s\n", tally.ByGround().c_str());
      if (disagreed)
        std::printf("   WARNING: %d of %d cut-outs were located elsewhere than /outcomes places them\n",
                    disagreed, checked);
      else if (checked)
        std::printf("   places: all %d upright cut-outs were located where /outcomes places them\n",
                    checked);
      if (size_mismatch)
        std::printf("   WARNING: %d pictures read at another size than the truth's\n", size_mismatch);
      fs::path misses = dir / ("misses-" + name + ".tsv");
      WriteMisses(misses, scores);
      std::printf("   misses (IoU < 0.9): %d, in %s\n", tally.files - tally.right, misses.c_str());
      if (keep) {
        // An earlier kept folder goes first, because a rename onto a folder that is not empty
        // fails. The move has to happen before the next configuration clears crop.
        fs::remove_all(dir / ("crop-" + name));
        if (fs::exists(dir / "crop")) fs::rename(dir / "crop", dir / ("crop-" + name));
      }
      // Tested before pooled[name] below creates the entry. The separate list keeps the order in
      // which configurations were run, where the map would sort them by name.
      if (!pooled.count(name)) config_order.push_back(name);
      pooled[name].Add(tally);
      rows.push_back(std::move(tally));
    }
    fs::remove_all(dir / "crop");
  }
  // With a single folder the pooled rows would only repeat the ones already there.
  if (dirs.size() > 1)
    for (const auto& name : config_order) {
      Tally all = pooled[name];
      all.set = "all";
      all.config = name;
      rows.push_back(std::move(all));
    }
  PrintTable(rows);
  // The result is 0 however low the scores or whatever status the batch answered; unreadable truth
  // and unwritable misses leave as exceptions.
  return 0;
}

}  // namespace outcrop_bench
