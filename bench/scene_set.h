// A labelled set of scenes, made from a seed: the pictures, written as JPEG and PNG, and
// truth.tsv beside them. Scene i depends on the seed and i alone, so a larger count only adds.
// Two kinds of set: product photos (s000.jpg, ...) and flatbed scans of prints (scan000.jpg, ...).
#pragma once

#include <filesystem>
#include <string>

namespace outcrop_bench {

// Makes the set in a folder beside dir and renames it to dir once complete; prints the mix.
// harder names a way of making the photos harder (HarderBy), or is empty for the usual photos.
void MakeSceneSet(const std::filesystem::path& dir, uint64_t seed, int count,
                  const std::string& harder = "");
void MakeScanSet(const std::filesystem::path& dir, uint64_t seed, int count);

}  // namespace outcrop_bench
