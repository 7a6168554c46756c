// The print: a photograph on paper, some with a white border, lying slightly turned. Its picture
// is painted small (a landscape, a portrait or colour blobs) and brought up to the print's size.
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "scene_objects.h"

namespace outcrop_bench {

namespace {

cv::Scalar RandomColour(cv::RNG& rng, double lo = 20, double hi = 235) {
  return HueColour(rng.uniform(0.0, 360.0), rng.uniform(0.1, 0.9), rng.uniform(lo, hi));
}

void FillSmall(cv::Mat& picture, const Polygon& shape, const cv::Scalar& colour) {
  cv::Mat mask = cv::Mat::zeros(picture.size(), CV_8U);
  FillPolygon(mask, shape);
  picture.setTo(colour, mask > 127);
}

// Sky, sometimes a sun, one to three ranges of hills, the nearer ones darker.
void Landscape(cv::Mat& p, cv::RNG& rng) {
  cv::Scalar top = RandomColour(rng, 90, 200),
             horizon = WithLuma(top, std::min(250.0, Luma(top) + 50));
  for (int y = 0; y < p.rows; ++y) p.row(y).setTo(top + (horizon - top) * (y / (0.6 * p.rows)));
  float w = static_cast<float>(p.cols), h = static_cast<float>(p.rows);
  if (rng.uniform(0, 2))
    FillSmall(p,
              EllipsePolygon({rng.uniform(0.1f, 0.9f) * w, rng.uniform(0.1f, 0.35f) * h},
                             {h * 0.06f, h * 0.06f}),
              {200, 240, 255});
  int ranges = rng.uniform(1, 4);
  cv::Scalar land = RandomColour(rng, 40, 170);
  for (int r = 0; r < ranges; ++r) {
    float base = h * (0.45f + 0.15f * r), amp = h * rng.uniform(0.03f, 0.15f);
    double f1 = rng.uniform(1.0, 4.0), f2 = rng.uniform(4.0, 11.0), ph = rng.uniform(0.0, 6.3);
    Polygon hill{{w, h}, {0, h}};
    for (int x = 0; x <= 32; ++x) {
      double t = x / 32.0;
      hill.emplace_back(static_cast<float>(t * w),
                        base - amp * static_cast<float>(std::sin(t * f1 * CV_PI + ph) +
                                                        0.3 * std::sin(t * f2 * CV_PI)));
    }
    FillSmall(p, hill, land * (1.0 - 0.2 * r));
  }
}

// A head and shoulders before a plain backdrop.
void Portrait(cv::Mat& p, cv::RNG& rng) {
  cv::Scalar back = RandomColour(rng);
  for (int y = 0; y < p.rows; ++y) p.row(y).setTo(back * (1.1 - 0.3 * y / p.rows));
  float w = static_cast<float>(p.cols), h = static_cast<float>(p.rows),
        cx = w * rng.uniform(0.35f, 0.65f);
  FillSmall(p, EllipsePolygon({cx, h * 1.05f}, {w * 0.38f, h * 0.3f}), RandomColour(rng));
  static const std::vector<cv::Scalar> kSkins = {
      {150, 180, 225}, {110, 145, 190}, {70, 100, 140}, {45, 65, 95}};
  FillSmall(p, EllipsePolygon({cx, h * 0.48f}, {w * 0.16f, h * 0.21f}), Pick(kSkins, rng));
  FillSmall(p, EllipsePolygon({cx, h * 0.33f}, {w * 0.17f, h * 0.1f}), RandomColour(rng, 10, 120));
}

// Soft blobs of colour, as a still life or a photo out of focus.
void Blobs(cv::Mat& p, cv::RNG& rng) {
  p.setTo(RandomColour(rng));
  float w = static_cast<float>(p.cols), h = static_cast<float>(p.rows);
  for (int i = rng.uniform(6, 18); i > 0; --i)
    FillSmall(p,
              EllipsePolygon({rng.uniform(0.0f, w), rng.uniform(0.0f, h)},
                             {rng.uniform(0.05f, 0.3f) * w, rng.uniform(0.05f, 0.3f) * h},
                             rng.uniform(0.0, 180.0)),
              RandomColour(rng));
}

}  // namespace

cv::Mat PrintPicture(cv::Size size, const Look& look, cv::RNG& rng) {
  double small_side = 240.0 / std::max(size.width, size.height);
  cv::Mat small(std::max(8, cvRound(size.height * small_side)),
                std::max(8, cvRound(size.width * small_side)), CV_32FC3);
  void (*painters[])(cv::Mat&, cv::RNG&) = {Landscape, Portrait, Blobs};
  painters[rng.uniform(0, 3)](small, rng);
  cv::GaussianBlur(small, small, cv::Size(0, 0), 0.8);
  if (look.asked) {
    double contrast = look.near ? 0.3 : 0.45, mean = Luma(cv::mean(small));
    small = (small - cv::Scalar::all(mean)) * contrast + cv::Scalar::all(look.main);
  }
  cv::Mat out;
  cv::resize(small, out, size, 0, 0, cv::INTER_CUBIC);
  AddTo(out, SmoothNoise(size, 2.5, rng) * 3.0);
  return out;
}

namespace {

// The print's face: the picture, inside a white border on some prints (wider at the foot on a
// few, as instant prints have), with the faint sheen of photo paper.
cv::Mat PrintFace(cv::Size size, const Look& look, cv::RNG& rng) {
  if (rng.uniform(0.0, 1.0) >= 0.45) return PrintPicture(size, look, rng);
  int border = std::max(2, cvRound(std::min(size.width, size.height) * rng.uniform(0.04, 0.09)));
  int foot = rng.uniform(0.0, 1.0) < 0.3 ? border * 3 : border;
  double white = rng.uniform(238.0, 252.0);
  cv::Mat face(size, CV_32FC3, cv::Scalar(white - 3, white - 1, white));
  cv::Rect inner(border, border, size.width - 2 * border, size.height - border - foot);
  PrintPicture(inner.size(), look, rng).copyTo(face(inner));
  return face;
}

}  // namespace

Sprite TurnedFace(const cv::Mat& face, double degrees) {
  double turn = degrees * CV_PI / 180;
  double c = std::abs(std::cos(turn)), s = std::abs(std::sin(turn));
  cv::Size face_size = face.size();
  cv::Size canvas(cvRound(face_size.width * c + face_size.height * s) + 6,
                  cvRound(face_size.width * s + face_size.height * c) + 6);
  // The face's centre onto the canvas's centre, turned (getRotationMatrix2D turns the other way
  // round for a positive angle, as the picture is seen).
  cv::Point2f from((face_size.width - 1) / 2.0f, (face_size.height - 1) / 2.0f);
  cv::Point2f to((canvas.width - 1) / 2.0f, (canvas.height - 1) / 2.0f);
  cv::Mat move = cv::getRotationMatrix2D(from, -degrees, 1.0);
  move.at<double>(0, 2) += to.x - from.x;
  move.at<double>(1, 2) += to.y - from.y;
  Sprite sprite = EmptySprite(canvas);
  cv::warpAffine(face, sprite.colour, move, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::warpAffine(cv::Mat::ones(face_size, CV_32F), sprite.alpha, move, canvas, cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT);
  // The corners are the outer edges of the face's corner pixels.
  float right = face_size.width - 0.5f, bottom = face_size.height - 0.5f;
  std::vector<cv::Point2f> corners = {
      {-0.5f, -0.5f}, {right, -0.5f}, {right, bottom}, {-0.5f, bottom}};
  cv::transform(corners, sprite.corners, move);
  return sprite;
}

Sprite MakePrint(double area, const Look& look, cv::RNG& rng) {
  static const double kAspects[] = {1.5, 4.0 / 3, 1.0, 1.4, 1.25};
  double aspect = kAspects[rng.uniform(0, 5)];
  if (rng.uniform(0.0, 1.0) < 0.35) aspect = 1 / aspect;
  double turn = rng.uniform(0.5, 7.0) * (rng.uniform(0, 2) ? 1 : -1) * CV_PI / 180;
  double c = std::abs(std::cos(turn)), s = std::abs(std::sin(turn));
  double unit = std::sqrt(area / ((aspect * c + s) * (aspect * s + c)));
  cv::Size face_size(cvRound(aspect * unit), cvRound(unit));
  return TurnedFace(PrintFace(face_size, look, rng), -turn * 180 / CV_PI);
}

}  // namespace outcrop_bench
