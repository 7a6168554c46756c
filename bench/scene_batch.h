// The batch runs every labelled set is scored over, so that a generated set and a real one are
// judged under the very same settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace outcrop_bench {

// Each configuration's name and what it adds to the batch's body. "plain" is the time a plain
// batch takes over the set: the chain with Otsu goes through every file (the default stops at the
// first file without a contour at its rank). With a model file in OUTCROP_BENCH_MODEL (bench/scenes
// --model), the learned detector alone and auto with it as well.
inline std::vector<std::pair<std::string, nlohmann::json>> BatchConfigurations() {
  std::vector<std::pair<std::string, nlohmann::json>> all = {
      {"plain", {{"threshold", {{"thresh", 0}, {"maxvalue", 255}, {"threshold_type", 8}}}}},
      {"default", nlohmann::json::object()},
      {"auto", {{"auto", true}}},
      {"auto+tight", {{"auto", true}, {"box", "tight"}}}};
  const char* model = std::getenv("OUTCROP_BENCH_MODEL");
  if (model && *model) {
    all.push_back({"learned+tight", {{"detect", "learned"}, {"box", "tight"}, {"model", model}}});
    all.push_back({"auto+tight+model", {{"auto", true}, {"box", "tight"}, {"model", model}}});
  }
  return all;
}

inline std::string BatchBody(const std::filesystem::path& dir, const nlohmann::json& extra) {
  nlohmann::json body = {{"dir", std::filesystem::absolute(dir).string()},
                         {"threshold", {{"thresh", 127}, {"maxvalue", 255}, {"threshold_type", 0}}},
                         {"contour_index", 0}};
  body.update(extra);
  return body.dump();
}

}  // namespace outcrop_bench
