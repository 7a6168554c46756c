// Test support: the picture inside a preview answer (a base64 JPEG in a 200 answer) and inside
// encoded image bytes, decoded for tests to look at its size, channels and pixels.
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <string_view>

#include "support/test_http.h"

namespace outcrop::testing {

// The preview of a 200 answer whose body is a base64 JPEG, decoded with flags (as stored by
// default: one channel for the gray steps). Any other answer gives an empty matrix and, in why,
// the reason.
cv::Mat DecodePreview(const HttpResult& r, int flags = cv::IMREAD_UNCHANGED,
                      std::string* why = nullptr);

// Encoded image bytes decoded with flags; empty when they do not decode.
cv::Mat DecodeImage(std::string_view bytes, int flags = cv::IMREAD_UNCHANGED);

}  // namespace outcrop::testing
