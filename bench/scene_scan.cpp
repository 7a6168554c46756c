#include "scene_scan.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace outcrop_bench {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kFrameMm = 3;  // the least room between a print and the frame or the lid strip
constexpr double kGapMm = 4;    // the least room between two prints

// A print as laid out: its own size in pixels, its angle and the centre it lies at.
struct Laid {
  cv::Size size;
  double angle = 0;
  cv::Point2f centre;
};

// The sizes labs print, in inches, smallest first: wallet, square 3.5, 5×3.5, 6×4 and 7×5; a
// print is one of the first `kinds`. Either way up, within a per cent of nominal.
cv::Size PrintSize(double dpi, int kinds, cv::RNG& rng) {
  static const cv::Size2d kInches[] = {{2.5, 3.5}, {3.5, 3.5}, {5, 3.5}, {6, 4}, {7, 5}};
  cv::Size2d in = kInches[rng.uniform(0, std::clamp(kinds, 1, 5))];
  if (rng.uniform(0, 2)) std::swap(in.width, in.height);
  double scale = dpi * rng.uniform(0.99, 1.01);
  return {cvRound(in.width * scale), cvRound(in.height * scale)};
}

// A few lie square, a few near the ±8° that a hand still calls straight, the rest in between.
double PrintAngle(cv::RNG& rng) {
  double roll = rng.uniform(0.0, 1.0);
  if (roll < 0.12) return 0;
  if (roll < 0.3) return rng.uniform(7.0, 8.0) * (rng.uniform(0, 2) ? 1 : -1);
  return rng.uniform(-7.0, 7.0);
}

std::vector<cv::Point2f> Outline(const Laid& p, double grow) {
  cv::Point2f points[4];
  cv::RotatedRect(p.centre, cv::Size2f(p.size.width + grow, p.size.height + grow),
                  static_cast<float>(p.angle))
      .points(points);
  return {points, points + 4};
}

bool Apart(const Laid& a, const Laid& b, double gap) {
  std::vector<cv::Point2f> common;
  return cv::intersectConvexConvex(Outline(a, gap), Outline(b, gap), common) <= 0;
}

// A place along 0..1, more often near either end: prints are laid against the glass's edges and
// corners more than in its middle, which leaves room for the next.
double TowardsEnds(cv::RNG& rng) {
  double u = rng.uniform(0.0, 1.0);
  return u < 0.5 ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u);
}

// Up to count prints at random places in zone, none nearer another than the gap. On a page of
// up to three the first two may be of any size; the rest, and all four of a page of four, are of
// the three smaller ones, as a crowded page is. After many misses a print is tried at the two
// smallest, and after more the page keeps the prints it has.
std::vector<Laid> LayOut(int count, cv::Rect zone, double dpi, cv::RNG& rng) {
  double gap = kGapMm * dpi / kMmPerInch;
  std::vector<Laid> laid;
  for (int n = 0; n < count; ++n) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      Laid p{PrintSize(dpi,
                       attempt >= 300        ? 2
                       : n >= 2 || count > 3 ? 3
                                             : 5,
                       rng),
             PrintAngle(rng),
             {}};
      double t = std::abs(p.angle) * CV_PI / 180, c = std::cos(t), s = std::sin(t);
      double half_w = (p.size.width * c + p.size.height * s) / 2 + 1,
             half_h = (p.size.width * s + p.size.height * c) / 2 + 1;
      if (2 * half_w > zone.width || 2 * half_h > zone.height) continue;
      p.centre = {
          static_cast<float>(zone.x + half_w + TowardsEnds(rng) * (zone.width - 2 * half_w)),
          static_cast<float>(zone.y + half_h + TowardsEnds(rng) * (zone.height - 2 * half_h))};
      if (std::all_of(laid.begin(), laid.end(), [&](const Laid& q) { return Apart(p, q, gap); })) {
        laid.push_back(p);
        break;
      }
    }
  }
  return laid;
}

// The page less the room kept clear along the frame and beside the lid strip.
cv::Rect FreeZone(cv::Size frame, cv::Rect lid, double per_mm) {
  int keep = cvCeil(kFrameMm * per_mm);
  cv::Rect zone(keep, keep, frame.width - 2 * keep, frame.height - 2 * keep);
  if (lid.empty()) return zone;
  int x0 = zone.x, y0 = zone.y, x1 = zone.br().x, y1 = zone.br().y;
  if (lid.width == frame.width)
    y0 = std::max(y0, lid.br().y + keep);
  else if (lid.x == 0)
    x0 = std::max(x0, lid.br().x + keep);
  else
    x1 = std::min(x1, lid.x - keep);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Off-white, slightly warm, a little different on every scan.
cv::Scalar PaperColour(cv::RNG& rng) {
  double g = rng.uniform(228.0, 244.0);
  return {g - rng.uniform(4.0, 11.0), g, std::min(252.0, g + rng.uniform(1.0, 5.0))};
}

// A print's white paper: a little whiter and cooler than the page, only a few Lab units off.
cv::Scalar BorderWhite(const cv::Scalar& paper, cv::RNG& rng) {
  return {std::min(252.0, paper[0] + rng.uniform(5.0, 11.0)),
          std::min(252.0, paper[1] + rng.uniform(1.5, 4.5)),
          std::min(252.0, paper[2] + rng.uniform(0.0, 2.5))};
}

// The picture fades to near white towards one of its edges, as a bright sky or a lit wall does.
void LightEdge(cv::Mat& picture, cv::RNG& rng) {
  int side = rng.uniform(0, 4);
  bool rows = side < 2;
  int extent = rows ? picture.rows : picture.cols;
  double reach = rng.uniform(0.2, 0.45) * extent, white = rng.uniform(232.0, 250.0);
  for (int i = 0; i < extent; ++i) {
    double from_edge = side % 2 ? extent - 1 - i : i;
    double cover = std::clamp(1 - from_edge / reach, 0.0, 1.0);
    cover = cover * cover * (3 - 2 * cover);
    cv::Mat line = rows ? picture.row(i) : picture.col(i);
    line.convertTo(line, -1, 1 - cover, white * cover);
  }
}

// What is on a print: tones of any kind, or dark, or light all over, and on some a light edge.
cv::Mat Picture(cv::Size size, cv::RNG& rng) {
  Look look;
  double roll = rng.uniform(0.0, 1.0);
  if (roll < 0.3)
    look = {235, roll < 0.15 ? rng.uniform(25.0, 70.0) : rng.uniform(200.0, 235.0), false, true};
  cv::Mat picture = PrintPicture(size, look, rng);
  if (rng.uniform(0.0, 1.0) < 0.3) LightEdge(picture, rng);
  return picture;
}

// The print's face, inside a white border of a few millimetres on some.
cv::Mat Face(cv::Size size, const cv::Scalar& border_white, double per_mm, cv::RNG& rng) {
  if (border_white == cv::Scalar()) return Picture(size, rng);
  int border = std::min(cvRound(rng.uniform(2.5, 6.0) * per_mm),
                        cvRound(0.08 * std::min(size.width, size.height)));
  cv::Mat face(size, CV_32FC3, border_white);
  cv::Rect inner(border, border, size.width - 2 * border, size.height - 2 * border);
  Picture(inner.size(), rng).copyTo(face(inner));
  return face;
}

// Lays the print on the page; its truth but for the names.
TruthObject LayPrint(cv::Mat& page, const Laid& p, const cv::Mat& face) {
  Sprite sprite = TurnedFace(face, p.angle);
  cv::Point at(cvRound(p.centre.x - (sprite.alpha.cols - 1) / 2.0),
               cvRound(p.centre.y - (sprite.alpha.rows - 1) / 2.0));
  cv::Rect place(at, sprite.alpha.size());
  if ((place & cv::Rect(0, 0, page.cols, page.rows)) != place)
    throw std::logic_error("a print laid out beyond the page");
  cv::Mat under = page(place);
  MultiplyBy(under, 1.0 - sprite.alpha);
  under += sprite.colour;
  TruthObject t;
  t.frame = page.size();
  t.box = cv::boundingRect(sprite.alpha >= 0.5) + at;
  for (const auto& q : sprite.corners) t.corners.push_back(q + cv::Point2f(at));
  t.angle = p.angle;
  t.size = p.size;
  return t;
}

}  // namespace

Scene MakeScan(const ScanPlan& plan, cv::RNG& rng) {
  double per_mm = plan.dpi / kMmPerInch;
  cv::Size frame(cvRound(210 * per_mm), cvRound(297 * per_mm));  // A4
  if (plan.landscape) std::swap(frame.width, frame.height);
  cv::Scalar paper = PaperColour(rng);
  cv::Mat page = BlankPage(frame, paper, per_mm, rng);
  cv::Rect lid = LayLid(page, plan.lid, rng.uniform(3.0, 10.0), per_mm, rng);
  std::string ground = std::to_string(plan.dpi) + "dpi" + (lid.empty() ? "" : "-lid");
  Scene scene;
  for (const Laid& p : LayOut(plan.prints, FreeZone(frame, lid, per_mm), plan.dpi, rng)) {
    bool bordered = rng.uniform(0.0, 1.0) < 0.4;
    cv::Scalar white = bordered ? BorderWhite(paper, rng) : cv::Scalar();
    scene.objects.push_back(LayPrint(page, p, Face(p.size, white, per_mm, rng)));
    scene.objects.back().kind = bordered ? "bordered" : "borderless";
    scene.objects.back().ground = ground;
  }
  ScatterDust(page, per_mm, rng);
  scene.image = ScanOut(page, plan.landscape, rng);
  SortReadingOrder(scene.objects);
  return scene;
}

void SortReadingOrder(std::vector<TruthObject>& objects) {
  std::sort(objects.begin(), objects.end(),
            [](const TruthObject& a, const TruthObject& b) { return a.box.y < b.box.y; });
  size_t row_start = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const cv::Rect &first = objects[row_start].box, &r = objects[i].box;
    int overlap = std::min(first.br().y, r.br().y) - std::max(first.y, r.y);
    if (i > row_start && 2 * overlap < std::min(first.height, r.height)) row_start = i;
    objects[i].object = static_cast<int>(row_start);  // the row for now, the index below
  }
  std::stable_sort(objects.begin(), objects.end(), [](const TruthObject& a, const TruthObject& b) {
    return a.object != b.object ? a.object < b.object : a.box.x < b.box.x;
  });
  for (size_t i = 0; i < objects.size(); ++i) objects[i].object = static_cast<int>(i);
}

}  // namespace outcrop_bench
