#include "scene_set.h"

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "scene_grounds.h"
#include "scene_photo.h"
#include "scene_scan.h"

namespace outcrop_bench {

namespace {

// The plan of scene i (its name says whether it is a JPEG or a PNG: about half of each, at
// either size). Every run of 20 holds each object on each ground once; a quarter of the
// frames are 12 MP; a third of the objects are given a hard tone (near the ground's, or dark or
// light), and three hard pairings come back in every other run of 20: a dark figure on gray
// card, a gray coin on gray card, a light print on white paper.
PhotoPlan PlanPhoto(int i, cv::RNG& rng) {
  const auto& kinds = ObjectKinds();
  const auto& grounds = GroundNames();
  int pair = i % 20;
  PhotoPlan plan;
  plan.kind = kinds[pair % kinds.size()];
  plan.ground = grounds[pair / kinds.size() % grounds.size()];
  plan.frame = i % 4 == 3 ? cv::Size(4000, 3000) : cv::Size(1600, 1200);
  plan.share = rng.uniform(0.06, 0.30);
  double roll = rng.uniform(0.0, 1.0);
  plan.tone = roll < 0.2 ? "near" : roll < 0.27 ? "dark" : roll < 0.34 ? "light" : "any";
  if (i / 20 % 2 == 0 && plan.ground == "card" && plan.kind == "figure") plan.tone = "dark";
  if (i / 20 % 2 == 0 && plan.ground == "card" && plan.kind == "coin") plan.tone = "near";
  if (i / 20 % 2 == 0 && plan.ground == "paper" && plan.kind == "print") plan.tone = "light";
  return plan;
}

// A picture's name: about half of each format, at either size.
std::string PictureName(const char* stem, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%03d.%s", stem, i, (i + i / 4) % 2 ? "png" : "jpg");
  return name;
}

void Write(const std::filesystem::path& file, const cv::Mat& image, int quality) {
  std::vector<int> options;
  if (file.extension() == ".jpg") options = {cv::IMWRITE_JPEG_QUALITY, quality};
  if (!cv::imwrite(file.string(), image, options))
    throw std::runtime_error("cannot write " + file.string());
}

// What a set's maker gives for picture i: the scene and what it adds to the set's mix.
struct Made {
  Scene scene;
  std::map<std::string, std::string> mix;  // what (objects, grounds, ...) to its value
};

// Makes count pictures in a folder beside dir, renames it to dir once complete, prints the mix.
void MakeSet(const std::filesystem::path& dir, int count, const char* stem, int quality,
             const std::function<Made(int)>& make) {
  std::filesystem::path part = dir;
  part += ".part";
  std::filesystem::remove_all(part);
  std::filesystem::create_directories(part);
  std::vector<TruthObject> truth;
  std::map<std::string, std::map<std::string, int>> mix;
  for (int i = 0; i < count; ++i) {
    Made made = make(i);
    std::string name = PictureName(stem, i);
    Write(part / name, made.scene.image, quality);
    for (size_t k = 0; k < made.scene.objects.size(); ++k) {
      made.scene.objects[k].name = name;
      made.scene.objects[k].object = static_cast<int>(k);
      truth.push_back(made.scene.objects[k]);
    }
    for (const auto& [what, value] : made.mix) ++mix[what][value];
    ++mix["formats"][name.substr(name.size() - 3)];
  }
  WriteTruth(part / "truth.tsv", truth);
  std::filesystem::remove_all(dir);
  std::filesystem::rename(part, dir);
  std::printf("%d scenes in %s\n", count, dir.string().c_str());
  for (const auto& [what, counts] : mix) {
    std::printf("  %-8s", what.c_str());
    for (const auto& [value, n] : counts) std::printf(" %s %d", value.c_str(), n);
    std::printf("\n");
  }
}

std::string SizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The plan of scan i: a third at 300 dpi, a quarter lying across the glass, one to four prints
// (two or three most often), a lid strip on a little over half, along the top or a side.
ScanPlan PlanScan(int i, cv::RNG& rng) {
  ScanPlan plan;
  plan.dpi = i % 3 == 1 ? 300 : 150;
  plan.landscape = i % 4 == 2;
  double roll = rng.uniform(0.0, 1.0);
  plan.prints = roll < 0.2 ? 1 : roll < 0.5 ? 2 : roll < 0.8 ? 3 : 4;
  if (rng.uniform(0.0, 1.0) < 0.55)
    plan.lid = std::array{LidSide::kTop, LidSide::kLeft, LidSide::kRight}[rng.uniform(0, 3)];
  return plan;
}

}  // namespace

void MakeSceneSet(const std::filesystem::path& dir, uint64_t seed, int count,
                  const std::string& harder) {
  Harder by;
  if (!harder.empty()) {
    std::optional<Harder> named = HarderBy(harder);
    if (!named) throw std::runtime_error("no such way of making the photos harder: " + harder);
    by = *named;
  }
  MakeSet(dir, count, "s", by.quality, [seed, by](int i) {
    cv::RNG rng(seed * 1000003 + static_cast<uint64_t>(i));
    PhotoPlan plan = PlanPhoto(i, rng);
    plan.harder = by;
    return Made{MakeProductPhoto(plan, rng),
                {{"objects", plan.kind},
                 {"grounds", plan.ground},
                 {"tones", plan.tone},
                 {"sizes", SizeText(plan.frame)}}};
  });
}

void MakeScanSet(const std::filesystem::path& dir, uint64_t seed, int count) {
  MakeSet(dir, count, "scan", 92, [seed](int i) {
    cv::RNG rng(seed * 1000003 + static_cast<uint64_t>(i));
    // The first draws of generators seeded one apart step evenly from one to the next; a plan
    // drawn from them would follow i.
    rng.next(), rng.next();
    ScanPlan plan = PlanScan(i, rng);
    Made made{MakeScan(plan, rng), {}};
    int bordered = 0;
    for (const auto& t : made.scene.objects) bordered += t.kind == "bordered";
    made.mix = {{"sizes", SizeText(made.scene.image.size())},
                {"prints", std::to_string(made.scene.objects.size())},
                {"bordered", std::to_string(bordered)},
                {"lid", std::array{"none", "top", "left", "right"}[static_cast<int>(plan.lid)]}};
    return made;
  });
}

}  // namespace outcrop_bench
