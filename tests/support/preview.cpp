#include "support/preview.h"

#include <vector>

#include "util/base64.h"

namespace outcrop::testing {

cv::Mat DecodePreview(const HttpResult& r, int flags, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return cv::Mat();
  };
  if (r.status != 200) return fail("status " + std::to_string(r.status));
  auto jpeg = Base64Decode(r.body);
  // A preview is JPEG and nothing else, even where the decoder would take another format.
  if (!jpeg || !jpeg->starts_with("\xff\xd8"))
    return fail("body is not a base64 JPEG: " + r.body.substr(0, 40));
  cv::Mat m = DecodeImage(*jpeg, flags);
  if (m.empty()) return fail("the JPEG does not decode");
  return m;
}

cv::Mat DecodeImage(std::string_view bytes, int flags) {
  if (bytes.empty()) return {};  // the decoder refuses an empty buffer by throwing
  return cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), flags);
}

}  // namespace outcrop::testing
