// The cut-outs a run over the scan set left, read from the program's /outcomes answer and the
// files in a crop folder; and the cut-outs and answer a perfect run would give, made from the
// truth, on which the scorer is checked.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scene_scan_score.h"
#include "scene_truth.h"

namespace outcrop_bench {

// The /outcomes entry of each file by the file's name.
std::map<std::string, nlohmann::json> EntriesByName(const nlohmann::json& outcomes);

// One scan's cut-outs, their files read from crop_dir. An entry that names its cut-outs' places
// ("pieces") gives one cut-out a piece (files objects/NAME.EXT/NAME-1.EXT, NAME-2.EXT, … when it
// has "objects", else NAME.EXT); one that names none (the chain alone) gives its cut-out NAME.EXT, if written,
// placed by locating it in the scan. No entry: no cut-outs.
std::vector<ScanCut> CutsOf(const nlohmann::json* entry, const std::string& name,
                            const cv::Mat& source, const std::filesystem::path& crop_dir);

// NAME-k.EXT.
std::string NumberedName(const std::string& name, size_t k);
// Where the program writes NAME.EXT's k-th object (k from 1): crop_dir/objects/NAME.EXT/NAME-k.EXT.
std::filesystem::path NumberedPath(const std::filesystem::path& crop_dir, const std::string& name,
                                   size_t k);

// Writes into crop_dir each page's prints cut upright by their true corners, numbered in reading
// order, and returns the /outcomes answer such a run gives: boxes, angles (as atan2 of the
// corners' top edge, to two places) and sizes worked out as the program does.
nlohmann::json WriteTrueCuts(const std::filesystem::path& set_dir,
                             const std::vector<std::vector<TruthObject>>& pages,
                             const std::filesystem::path& crop_dir);

}  // namespace outcrop_bench
