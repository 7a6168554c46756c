// The one record of the interactive tuning: every slot the steps fill, under one mutex. Each step
// holds the mutex from its first slot access until its answer is made.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec/jpeg_cut.h"
#include "crop/chain.h"
#include "geometry/contours.h"
#include "util/picture.h"
#include "util/thread_annotations.h"

namespace outcrop {

struct TuningState {
  // The demo picture's file, set before the service starts and only read after it.
  std::string demo_path = "demo.png";
  Mutex mu;
  std::optional<PreviewImage> img GUARDED_BY(mu);  // the current preview
  // img is the demo picture, no step has answered since.
  bool img_demo GUARDED_BY(mu) = false;
  // img was drawn at the size a page asked for, smaller than what it shows (img_size): it is
  // nobody's warm buffer, and a fitted answer names img_size as the picture's size.
  bool img_fitted GUARDED_BY(mu) = false;
  cv::Size img_size GUARDED_BY(mu);
  // mat scaled down to a page's preview size, made once per loaded picture and size, so that
  // the contour and the box are drawn on a small copy instead of a full-size one.
  struct FittedBase {
    int side = 0;
    cv::Mat pixels;
  };
  FittedBase fitted_base GUARDED_BY(mu);
  PixelPool preview_pool GUARDED_BY(mu);  // warm buffers for previews and drawing copies
  // mat, mat_gray and mat_binary are replaced, never written into, so the preview may share
  // their pixels instead of copying them.
  cv::Mat mat GUARDED_BY(mu);      // the image as read, blue-green-red; empty after a failed load
  cv::Mat mat_org GUARDED_BY(mu);  // deep copy of the last image that loaded, never drawn on
  cv::Mat mat_gray GUARDED_BY(mu);
  cv::Mat mat_binary GUARDED_BY(mu);
  // Own copy of the chosen contour's points; empty until one is chosen.
  Contour contour_max GUARDED_BY(mu);
  // contour_max's own upright box, which the tight box cuts.
  Rectangle contour_tight GUARDED_BY(mu);
  // What the last ContourArea found: the chosen outline, or with objects "all" every object in
  // reading order (the first is contour_max).
  std::vector<Found> objects GUARDED_BY(mu);
  RotatedBox min_rect GUARDED_BY(mu);  // box of contour_max; all zero until computed
  // The file the last load read, and, once a crop with lossless has asked, its JPEG layout when a
  // lossless cut-out of it is cut on the block grid (checked against the loaded picture's size).
  std::string loaded_path GUARDED_BY(mu);
  // Pictures loaded so far: a page whose steps answer with another count than its own load's
  // knows that another window loaded another picture since.
  uint64_t loads GUARDED_BY(mu) = 0;
  std::optional<std::optional<JpegLayout>> loaded_grid GUARDED_BY(mu);
};

}  // namespace outcrop
