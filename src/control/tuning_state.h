// The one record of the interactive tuning: every slot the steps fill, under one mutex. Each step
// holds the mutex from its first slot access until its answer is made.
#pragma once

#include <mutex>
#include <optional>

#include <opencv2/core.hpp>

#include "geometry/contours.h"
#include "util/picture.h"

namespace outcrop {

struct TuningState {
  std::mutex mu;
  std::optional<PreviewImage> img;  // the current preview
  bool img_demo = false;            // img is the demo picture, no step has answered since
  // img was drawn at the size a page asked for, smaller than what it shows (img_size): it is
  // nobody's warm buffer, and a fitted answer names img_size as the picture's size.
  bool img_fitted = false;
  cv::Size img_size;
  // mat scaled down to a page's preview size, made once per loaded picture and size, so that
  // the contour and the box are drawn on a small copy instead of a full-size one.
  struct {
    int side = 0;
    cv::Mat pixels;
  } fitted_base;
  PixelPool preview_pool;           // warm buffers for previews and drawing copies
  // mat, mat_gray and mat_binary are replaced, never written into, so the preview may share
  // their pixels instead of copying them.
  cv::Mat mat;          // the image as read, blue-green-red; empty after a failed load
  cv::Mat mat_org;      // deep copy of the last image that loaded, never drawn on
  cv::Mat mat_gray;
  cv::Mat mat_binary;
  Contour contour_max;  // own copy of the chosen contour's points; empty until one is chosen
  RotatedBox min_rect;  // box of contour_max; all zero until computed
};

}  // namespace outcrop
