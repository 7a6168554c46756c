#include "control/preview_fit.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "util/console.h"

namespace outcrop {
namespace {

constexpr char kBadFit[] = "fit: a whole number of pixels from 1 to 65535 expected";

// The value of a whole number of at most five digits, nothing else.
std::optional<int> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

FitParam ReadFit(const Request& req) {
  FitParam fit;
  std::vector<std::optional<std::string>> values = QueryValues(req.query, "fit");
  if (values.empty()) return fit;
  std::optional<int> side = values[0] ? WholeNumber(*values[0]) : std::nullopt;
  if (values.size() > 1 || !side || *side < 1 || *side > kMaxFit) {
    fit.error = kBadFit;
    return fit;
  }
  fit.side = side;
  return fit;
}

PreviewImage FitPicture(const PreviewImage& picture, int side) {
  int longer = std::max(picture.width, picture.height);
  if (longer <= side || picture.pixels.empty()) return picture;
  double scale = static_cast<double>(side) / longer;
  cv::Size size(std::max(1, static_cast<int>(picture.width * scale + 0.5)),
                std::max(1, static_cast<int>(picture.height * scale + 0.5)));
  size.width = std::min(size.width, side);
  size.height = std::min(size.height, side);
  PreviewImage fitted{size.width, size.height, picture.layout, cv::Mat()};
  // Area averaging by a whole factor takes the library's fast path, several times quicker on a
  // 12 MP picture than by any other factor; the rest of the way is then a small picture's work.
  // The whole factor needs sides it divides, so up to factor - 1 edge rows and columns are left
  // out.
  cv::Mat source = picture.pixels;
  if (int factor = std::min({longer / side, source.cols, source.rows}); factor >= 2) {
    cv::Mat even = source(
        cv::Rect(0, 0, source.cols - source.cols % factor, source.rows - source.rows % factor));
    cv::resize(even, source, cv::Size(even.cols / factor, even.rows / factor), 0, 0,
               cv::INTER_AREA);
  }
  cv::resize(source, fitted.pixels, size, 0, 0, cv::INTER_AREA);
  return fitted;
}

void WriteImage(Context& c, const std::optional<PreviewImage>& picture) {
  if (!picture) throw std::runtime_error("no preview picture to write");
  auto body = Image2Base64(*picture);
  if (!body) {
    WriteErr(LocalTimeText(std::chrono::system_clock::now(), " ") + " unable to encode image.\n");
    c.Status(500);
    return;
  }
  c.Text(200, std::move(*body));
}

HandlerFunc CheckingFit(HandlerFunc handler) {
  return [handler = std::move(handler)](Context& c) {
    FitParam fit = ReadFit(c.req);
    if (!fit.error.empty()) return c.Text(400, fit.error);
    handler(c);
  };
}

void WritePreview(Context& c, const std::optional<PreviewImage>& picture) {
  WritePreview(c, picture, picture ? cv::Size(picture->width, picture->height) : cv::Size());
}

void WritePreview(Context& c, const std::optional<PreviewImage>& picture, cv::Size full) {
  FitParam fit = ReadFit(c.req);
  if (!fit.side || !picture) return WriteImage(c, picture);
  WriteImage(c, FitPicture(*picture, *fit.side));
  if (c.res.status == 200)
    c.res.Set("X-Picture-Size", std::to_string(full.width) + "x" + std::to_string(full.height));
}

std::optional<int> FitSmaller(const Request& req, cv::Size size) {
  std::optional<int> side = ReadFit(req).side;
  if (side && std::max(size.width, size.height) > *side) return side;
  return std::nullopt;
}

}  // namespace outcrop
