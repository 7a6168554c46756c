/*
 * Turns a run's /outcomes answer and crop folder into lists of ScanCut for the scorer, and builds
 * an answer and folder of the same form from the truth. CutsOf takes one entry, such as
 * EntriesByName yields, and pairs each piece with its file by number; an entry without pieces
 * falls back on locating its file in the scan. WriteTrueCuts goes the other way, writing the
 * upright prints and describing them in the form CutsOf reads. Both take their numbered paths from
 * NumberedPath, which keeps writer and reader in step.
 */
#include "scene_scan_output.h"

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "scene_locate.h"

namespace fs = std::filesystem;

namespace outcrop_bench {

namespace {

cv::Rect RectOf(const nlohmann::json& box) {
  return {box.at(0).get<int>(), box.at(1).get<int>(), box.at(2).get<int>(), box.at(3).get<int>()};
}

ScanCut PieceCut(const nlohmann::json& piece) {
  ScanCut cut;
  cut.box = RectOf(piece.at("box"));
  cut.size = cut.box.size();
  // Without an angle the piece counts as upright and its size stays the box's. A turned piece must
  // report its own size, because the upright box around a turned print is larger than the print.
  if (piece.contains("angle")) {
    cut.turned = true;
    cut.angle = piece.at("angle").get<double>();
    cut.size = {piece.at("size").at(0).get<int>(), piece.at("size").at(1).get<int>()};
  }
  return cut;
}

// The single cut-out of a file whose entry names no place, found by where it matches the scan.
std::vector<ScanCut> LocatedCut(const fs::path& file, const cv::Mat& source) {
  ScanCut cut;
  cut.file = file.string();
  cut.image = cv::imread(cut.file, cv::IMREAD_COLOR);
  // imread gives an empty image for a missing or undecodable file, so a cut-out that was never
  // written ends as none.
  if (cut.image.empty()) return {};
  auto found = LocateCutOut(source, cut.image);
  if (!found) return {};
  cut.box = found->rect;
  cut.size = cut.image.size();
  return {cut};
}

// The piece's place as the program works it out: the upright box of the pixel centres of the
// cut-out's corners, one pixel more than their extent, within the frame.
cv::Rect PieceBox(cv::Point2f origin, cv::Point2f w, cv::Point2f h, cv::Size frame) {
  float x0 = origin.x, x1 = x0, y0 = origin.y, y1 = y0;
  for (cv::Point2f q : {origin + w, origin + h, origin + w + h}) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  // The second point is exclusive, hence the extra pixel: centres from 10.2 to 19.7 give 10 up to
  // 21, a width of 11.
  cv::Rect box(cv::Point(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))),
               cv::Point(static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1));
  return box & cv::Rect(cv::Point(), frame);
}

nlohmann::json TruePiece(const TruthObject& t) {
  const auto& c = t.corners;
  cv::Point2f top = c[1] - c[0];
  cv::Point2f across = top / static_cast<float>(t.size.width);
  cv::Point2f down = (c[3] - c[0]) / static_cast<float>(t.size.height);
  // The corners lie on the print's outer edge, so half a step along both sides leads to the first
  // pixel's centre. An upright print 100 wide with its corner at x 19.5 has centres from 20 to 119
  // and a box from 20, 100 wide.
  cv::Point2f origin = c[0] + 0.5f * (across + down);
  cv::Rect box = PieceBox(origin, across * static_cast<float>(t.size.width - 1),
                          down * static_cast<float>(t.size.height - 1), t.frame);
  double angle = std::atan2(top.y, top.x) * 180 / CV_PI;
  return {{"box", {box.x, box.y, box.width, box.height}},
          {"angle", std::round(angle * 100) / 100},
          {"size", {t.size.width, t.size.height}}};
}

}  // namespace

std::map<std::string, nlohmann::json> EntriesByName(const nlohmann::json& outcomes) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& file : outcomes.at("files"))
    out[fs::path(file.at("path").get<std::string>()).filename().string()] = file;
  // The folder is dropped from the key, so of two entries with the same file name the later one
  // stays.
  return out;
}

std::string NumberedName(const std::string& name, size_t k) {
  fs::path p(name);
  return p.stem().string() + "-" + std::to_string(k) + p.extension().string();
}

fs::path NumberedPath(const fs::path& crop_dir, const std::string& name, size_t k) {
  return crop_dir / "objects" / name / NumberedName(name, k);
}

std::vector<ScanCut> CutsOf(const nlohmann::json* entry, const std::string& name,
                            const cv::Mat& source, const fs::path& crop_dir) {
  if (!entry) return {};
  if (!entry->contains("pieces")) {
    std::string outcome = entry->value("outcome", "");
    if (outcome != "cropped" && outcome != "whole frame") return {};
    return LocatedCut(crop_dir / name, source);
  }
  // Whether "objects" is present decides the naming, not its value: an entry with one object still
  // has its file under objects/.
  bool numbered = entry->contains("objects");
  const auto& pieces = entry->at("pieces");
  std::vector<ScanCut> cuts;
  for (size_t k = 0; k < pieces.size(); ++k) {
    ScanCut cut = PieceCut(pieces[k]);
    cut.file = (numbered ? NumberedPath(crop_dir, name, k + 1) : crop_dir / name).string();
    cut.image = cv::imread(cut.file, cv::IMREAD_COLOR);
    // A piece whose file cannot be read is still added, with an empty image, so its reported place
    // reaches the scorer.
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

nlohmann::json WriteTrueCuts(const fs::path& set_dir,
                             const std::vector<std::vector<TruthObject>>& pages,
                             const fs::path& crop_dir) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& prints : pages) {
    const std::string& name = prints.front().name;
    fs::create_directories(NumberedPath(crop_dir, name, 1).parent_path());
    cv::Mat source = cv::imread((set_dir / name).string(), cv::IMREAD_COLOR);
    nlohmann::json pieces = nlohmann::json::array();
    for (size_t k = 0; k < prints.size(); ++k) {
      fs::path file = NumberedPath(crop_dir, name, k + 1);
      if (!cv::imwrite(file.string(), UprightPrint(source, prints[k])))
        throw std::runtime_error("cannot write " + file.string());
      pieces.push_back(TruePiece(prints[k]));
    }
    // Having "objects" makes CutsOf look for the numbered files written above; "cut" and "box"
    // repeat the first piece.
    files.push_back({{"path", fs::absolute(set_dir / name).string()},
                     {"outcome", "cropped"},
                     {"source", {source.cols, source.rows}},
                     {"cut", pieces[0]["size"]},
                     {"box", pieces[0]["box"]},
                     {"objects", pieces.size()},
                     {"pieces", pieces}});
  }
  return {{"running", false}, {"files", files}};
}

}  // namespace outcrop_bench
