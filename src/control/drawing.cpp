#include "control/drawing.h"

#include <algorithm>
#include <climits>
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

namespace {

constexpr int kGap = 8;  // dark ground between two cut-outs of the row, at full scale

int ClampToInt(double v) {
  return static_cast<int>(std::clamp(v, 1.0, static_cast<double>(INT_MAX)));
}

// The row's own scale: the largest at most 1 that brings the row of size full within limit.
double RowScale(double width, double height, const RowLimit& limit) {
  double scale = std::min(1.0, limit.side / std::max(width, height));
  if (width * height * scale * scale > static_cast<double>(limit.pixels))
    scale = std::sqrt(static_cast<double>(limit.pixels) / (width * height));
  return scale;
}

}  // namespace

Row SideBySide(const std::vector<cv::Mat>& cuts, const RowLimit& limit) {
  std::vector<const cv::Mat*> shown;
  int height = 0;
  for (const cv::Mat& m : cuts) {
    if (m.empty()) continue;
    shown.push_back(&m);
    height = std::max(height, m.rows);
  }
  if (shown.empty()) return {};
  // Each cut-out's width at the tallest one's height, in doubles: a thin bar's can be far beyond
  // any picture's.
  std::vector<double> widths;
  double width = -kGap;
  for (const cv::Mat* m : shown) {
    widths.push_back(std::max(1.0, std::round(static_cast<double>(m->cols) * height / m->rows)));
    width += widths.back() + kGap;
  }
  Row row;
  row.full = cv::Size(ClampToInt(width), height);
  const double scale = RowScale(width, height, limit);
  // At full scale the row is as it always was; scaled, its size is the one that scaling the full
  // row down would give, and every position along it scales by the same factor.
  cv::Size size = scale >= 1.0 ? row.full
                               : cv::Size(std::min(ClampToInt(width * scale + 0.5), limit.side),
                                          std::min(ClampToInt(height * scale + 0.5), limit.side));
  row.pixels = cv::Mat(size, CV_8UC3, cv::Scalar(40, 40, 40));
  double x = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    int left = scale >= 1.0 ? static_cast<int>(x) : static_cast<int>(std::lround(x * scale));
    int right = scale >= 1.0 ? static_cast<int>(x + widths[i])
                             : static_cast<int>(std::lround((x + widths[i]) * scale));
    x += widths[i] + kGap;
    left = std::min(left, size.width - 1);
    right = std::clamp(right, left + 1, size.width);
    cv::Mat place = row.pixels(cv::Rect(left, 0, right - left, size.height));
    cv::resize(*shown[i], place, place.size(), 0, 0, cv::INTER_AREA);
  }
  return row;
}

}  // namespace outcrop
