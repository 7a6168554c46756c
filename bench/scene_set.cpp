#include "scene_set.h"

#include <cstdio>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "scene_grounds.h"
#include "scene_photo.h"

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

std::string SceneName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "s%03d.%s", i, (i + i / 4) % 2 ? "png" : "jpg");
  return name;
}

void Write(const std::filesystem::path& file, const cv::Mat& image) {
  std::vector<int> options;
  if (file.extension() == ".jpg") options = {cv::IMWRITE_JPEG_QUALITY, 90};
  if (!cv::imwrite(file.string(), image, options))
    throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void MakeSceneSet(const std::filesystem::path& dir, uint64_t seed, int count) {
  std::filesystem::path part = dir;
  part += ".part";
  std::filesystem::remove_all(part);
  std::filesystem::create_directories(part);
  std::vector<TruthObject> truth;
  std::map<std::string, std::map<std::string, int>> mix;
  for (int i = 0; i < count; ++i) {
    cv::RNG rng(seed * 1000003 + static_cast<uint64_t>(i));
    PhotoPlan plan = PlanPhoto(i, rng);
    Scene scene = MakeProductPhoto(plan, rng);
    std::string name = SceneName(i);
    Write(part / name, scene.image);
    for (size_t k = 0; k < scene.objects.size(); ++k) {
      scene.objects[k].name = name;
      scene.objects[k].object = static_cast<int>(k);
      truth.push_back(scene.objects[k]);
    }
    ++mix["objects"][plan.kind];
    ++mix["grounds"][plan.ground];
    ++mix["tones"][plan.tone];
    ++mix["sizes"][std::to_string(plan.frame.width) + "x" + std::to_string(plan.frame.height)];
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

}  // namespace outcrop_bench
