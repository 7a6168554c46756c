#include "control/drawing.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>

namespace outcrop {

// Full-size pixel positions on a canvas scaled from full to canvas's size, pixel centres kept.
std::vector<cv::Point> ScalePoints(const std::vector<cv::Point>& points, cv::Size full,
                                   const cv::Mat& canvas) {
  double sx = static_cast<double>(canvas.cols) / full.width;
  double sy = static_cast<double>(canvas.rows) / full.height;
  std::vector<cv::Point> out;
  out.reserve(points.size());
  for (const cv::Point& p : points)
    out.emplace_back(cvRound((p.x + 0.5) * sx - 0.5), cvRound((p.y + 0.5) * sy - 0.5));
  return out;
}

namespace {

// A number beside a point, large enough to read on the canvas.
void Label(cv::Mat& canvas, int number, cv::Point at, const cv::Scalar& colour) {
  double scale = std::max(0.5, std::min(canvas.cols, canvas.rows) / 500.0);
  int thick = std::max(1, static_cast<int>(scale * 2));
  std::string text = std::to_string(number);
  int base = 0;
  cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thick, &base);
  cv::Point corner(std::clamp(at.x, 0, std::max(0, canvas.cols - size.width - 4)),
                   std::clamp(at.y, size.height + 4, std::max(size.height + 4, canvas.rows - 2)));
  cv::rectangle(canvas, corner + cv::Point(-2, 2), corner + cv::Point(size.width + 2, -size.height - 2),
                cv::Scalar(255, 255, 255), cv::FILLED);
  cv::putText(canvas, text, corner, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thick, cv::LINE_AA);
}

}  // namespace

void DrawOutline(cv::Mat& canvas, cv::Size full, const Contour& outline) {
  std::vector<Contour> points{ScalePoints(outline, full, canvas)};
  cv::drawContours(canvas, points, -1, cv::Scalar(0, 255, 0, 0), 1);
}

void DrawBox(cv::Mat& canvas, cv::Size full, const Rectangle& box) {
  auto corners = ScalePoints({box.Min, box.Max}, full, canvas);
  cv::rectangle(canvas, corners[0], corners[1], cv::Scalar(0, 0, 255, 0), 2, cv::LINE_AA, 0);
}

void DrawObjects(cv::Mat& canvas, cv::Size full, const std::vector<Found>& objects) {
  const cv::Scalar green(0, 255, 0, 0);
  for (size_t i = 0; i < objects.size(); ++i) {
    std::vector<Contour> points{ScalePoints(objects[i].outline, full, canvas)};
    cv::drawContours(canvas, points, -1, green, 1);
    auto corner = ScalePoints({objects[i].tight.Min}, full, canvas);
    Label(canvas, static_cast<int>(i + 1), corner[0] + cv::Point(4, 4), cv::Scalar(0, 128, 0));
  }
}

void DrawPieces(cv::Mat& canvas, cv::Size full, const std::vector<Piece>& pieces, bool numbered) {
  const cv::Scalar red(0, 0, 255, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    std::vector<cv::Point> corners;
    if (p.turned) {
      for (cv::Point2f q : Corners(p)) corners.emplace_back(cvRound(q.x), cvRound(q.y));
    } else {
      corners = {p.rect.Min, {p.rect.Max.x, p.rect.Min.y}, p.rect.Max, {p.rect.Min.x, p.rect.Max.y}};
    }
    std::vector<Contour> frame{ScalePoints(corners, full, canvas)};
    cv::polylines(canvas, frame, true, red, 2, cv::LINE_AA);
    if (numbered) Label(canvas, static_cast<int>(i + 1), frame[0][0] + cv::Point(6, 6), red);
  }
}

cv::Mat SideBySide(const std::vector<cv::Mat>& cuts) {
  constexpr int kGap = 8;
  int height = 0;
  for (const cv::Mat& m : cuts) height = std::max(height, m.rows);
  std::vector<cv::Mat> scaled;
  int width = 0;
  for (const cv::Mat& m : cuts) {
    if (m.empty()) continue;
    cv::Mat s;
    int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(m.cols) * height / m.rows)));
    cv::resize(m, s, cv::Size(w, height), 0, 0, cv::INTER_AREA);
    width += w + kGap;
    scaled.push_back(std::move(s));
  }
  if (scaled.empty()) return {};
  cv::Mat out(height, width - kGap, CV_8UC3, cv::Scalar(40, 40, 40));
  int x = 0;
  for (const cv::Mat& s : scaled) {
    s.copyTo(out(cv::Rect(x, 0, s.cols, s.rows)));
    x += s.cols + kGap;
  }
  return out;
}

}  // namespace outcrop
