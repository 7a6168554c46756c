// The flatbed scan: one to four photo prints of the sizes labs make, lying turned by up to 8°
// on an A4 page, apart and inside the frame, scanned at 150 or 300 dpi. Some prints have a white
// border only a few Lab units from the off-white page; the pictures on them are landscapes,
// portraits and colour fields, some dark, some fading to near white at an edge. Its truth holds
// each print's corners, angle and own size, its objects numbered in reading order.
#pragma once

#include <opencv2/core.hpp>

#include "scene_photo.h"
#include "scene_scan_page.h"

namespace outcrop_bench {

struct ScanPlan {
  int dpi = 150;
  bool landscape = false;  // the page lies across the glass
  int prints = 1;          // asked for; fewer when no place is left for the rest
  LidSide lid = LidSide::kNone;
};

// Its objects' kind is "bordered" or "borderless"; their ground the dpi, with "-lid" when the
// scan has a lid strip ("300dpi-lid").
Scene MakeScan(const ScanPlan& plan, cv::RNG& rng);

// The objects renumbered top to bottom, then left to right: objects whose rows overlap by half
// the smaller height are on one row.
void SortReadingOrder(std::vector<TruthObject>& objects);

}  // namespace outcrop_bench
