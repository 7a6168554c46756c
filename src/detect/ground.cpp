#include "detect/ground.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/ring.h"

namespace outcrop {
namespace {

constexpr int kTerms = 6;          // 1, u, v, u², uv, v²
constexpr int kCurved = 3;         // the terms from u² on
constexpr int kChannels = 3;       // L, a, b
constexpr double kMiddle = 0.5;    // the surface's coordinates run from the picture's middle
constexpr double kLeastGrain = 1e-3;  // a ring with no grain at all still has a unit
// OpenCV's 8-bit Lab: L scaled to 0..255 from 0..100, a and b offset by 128. A colour's a and b
// scale with its L + 16 (Lab's own offset) under less light.
constexpr double kLabZero = 128, kLabLightness = 100;
constexpr float kLabOffset = 16;

struct Surface {
  std::array<cv::Vec6d, kChannels> coef;  // per Lab channel
};

cv::Vec6d Terms(double u, double v) { return {1, u, v, u * u, u * v, v * v}; }

// Least squares of the three channels over the points that keep[i] says, by normal equations.
Surface Fit(const cv::Mat& lab, const std::vector<cv::Point>& pts, const std::vector<bool>& keep,
            double ridge) {
  cv::Matx<double, kTerms, kTerms> ata = cv::Matx<double, kTerms, kTerms>::zeros();
  std::array<cv::Vec6d, kChannels> atb{};
  double w = lab.cols, h = lab.rows;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!keep[i]) continue;
    cv::Vec6d t = Terms(pts[i].x / w - kMiddle, pts[i].y / h - kMiddle);
    const cv::Vec3f& px = lab.at<cv::Vec3f>(pts[i]);
    for (int r = 0; r < kTerms; ++r) {
      for (int c = 0; c < kTerms; ++c) ata(r, c) += t[r] * t[c];
      for (int ch = 0; ch < kChannels; ++ch) atb[ch][r] += t[r] * px[ch];
    }
  }
  // A little ridge keeps the curved terms from running away where the ring says little of them.
  for (int r = kCurved; r < kTerms; ++r) ata(r, r) += ridge * (ata(0, 0) + 1);
  Surface s;
  for (int ch = 0; ch < kChannels; ++ch) {
    cv::Vec6d x;
    cv::solve(ata, atb[ch], x, cv::DECOMP_SVD);
    s.coef[ch] = x;
  }
  return s;
}

cv::Vec3d At(const Surface& s, double u, double v) {
  cv::Vec6d t = Terms(u, v);
  return {s.coef[0].dot(t), s.coef[1].dot(t), s.coef[2].dot(t)};
}

double Difference(const cv::Vec3f& px, const cv::Vec3d& g, double dark_weight) {
  double dl = px[0] - g[0];
  if (dl < 0) dl *= dark_weight;
  double da = px[1] - g[1], db = px[2] - g[2];
  return std::sqrt(dl * dl + da * da + db * db);
}

// How far each point's colour lies from the surface: by Difference (a darkening counts less), or,
// with dark_in_full, by the plain Lab distance.
std::vector<double> Misfits(const cv::Mat& lab, const Surface& s, const std::vector<cv::Point>& pts,
                            const GroundParams& p, bool dark_in_full = false) {
  std::vector<double> res(pts.size());
  double w = lab.cols, h = lab.rows;
  for (size_t i = 0; i < pts.size(); ++i) {
    const cv::Vec3f& px = lab.at<cv::Vec3f>(pts[i]);
    cv::Vec3d g = At(s, pts[i].x / w - kMiddle, pts[i].y / h - kMiddle);
    res[i] = dark_in_full ? cv::norm(cv::Vec3d(px) - g) : Difference(px, g, p.dark_weight);
  }
  return res;
}

// Fits the ground to the ring twice: the second time without the ring pixels far from the first
// fit (an object or a dark strip reaching into the ring). Gives the noise of what is kept.
Surface FitGround(const cv::Mat& lab, const std::vector<cv::Point>& pts, const GroundParams& p,
                  double& noise) {
  std::vector<bool> keep(pts.size(), true);
  Surface s = Fit(lab, pts, keep, p.ridge);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> res = Misfits(lab, s, pts, p);
    std::vector<double> spread = res;
    noise = Spread(spread, p.noise_floor);
    if (pass == 1) break;
    for (size_t i = 0; i < pts.size(); ++i) keep[i] = res[i] <= p.keep_within * noise;
    s = Fit(lab, pts, keep, p.ridge);
  }
  return s;
}

// The ground as far as it reaches without crossing an edge: the pixels joined to the border ring
// through pixels where the colour changes no more sharply than nearly anywhere on the ring. An
// object is closed off by its rim; a light fall-off, a sweep or a soft shadow are not.
cv::Mat GroundReach(const cv::Mat& lab, const std::vector<cv::Point>& ring, const GroundParams& p) {
  if (ring.empty()) return cv::Mat::zeros(lab.size(), CV_8UC1);
  cv::Mat grad = ColourGradient(lab);
  double grain = std::max(QuantileAt(grad, ring, p.reach_quantile), kLeastGrain);
  cv::Mat open = grad <= p.reach_edge * grain, labels;
  // A rim's gaps of a pixel or two do not let the ground in.
  cv::erode(open, open, RoundKernel(p.reach_gap));
  int n = cv::connectedComponents(open, labels, 4, CV_32S);
  std::vector<uchar> reached(static_cast<size_t>(n), 0);
  for (const cv::Point& p : ring) reached[static_cast<size_t>(labels.at<int>(p))] = 1;
  reached[0] = 0;
  return LabelsKept(labels, reached);
}

// Fits the ground again over all of it that the ring reaches (GroundReach), on a grid,
// without what lies far from the fit before: a light fall-off in the middle of the picture, which
// the ring alone cannot show, is ground too.
Surface RefitOverGround(const cv::Mat& lab, const std::vector<cv::Point>& ring,
                        const Surface& ring_fit, const GroundParams& p, double& noise) {
  cv::Mat reach = GroundReach(lab, ring, p);
  // Some twenty thousand points: plenty for six terms, and few enough to fit three times.
  int step = SampleStep(lab.size(), p.refit_grid);
  std::vector<cv::Point> pts;
  double w = lab.cols, h = lab.rows;
  // What the ring's fit cannot show is a change of light: ground lighter than it, or darker by
  // little, of the same colour. A dark object or a coloured one is left out even where its rim is
  // too weak to close the reach.
  for (int y = 0; y < lab.rows; y += step)
    for (int x = 0; x < lab.cols; x += step) {
      if (!reach.at<uchar>(y, x)) continue;
      cv::Vec3d d = cv::Vec3d(lab.at<cv::Vec3f>(y, x)) - At(ring_fit, x / w - kMiddle, y / h - kMiddle);
      double within = p.keep_within * noise;
      if (d[0] >= -within && std::hypot(d[1], d[2]) <= within) pts.emplace_back(x, y);
    }
  if (pts.size() < static_cast<size_t>(p.refit_least)) return ring_fit;
  Surface s = Fit(lab, pts, std::vector<bool>(pts.size(), true), p.ridge);
  std::vector<bool> keep(pts.size());
  for (int pass = 0; pass < 2; ++pass) {
    // Darker counts in full here: a dark object whose rim let the reach in is not ground.
    std::vector<double> res = Misfits(lab, s, pts, p, true);
    std::vector<double> sorted = res;
    double spread = Spread(sorted, p.noise_floor);
    for (size_t i = 0; i < pts.size(); ++i) keep[i] = res[i] <= p.keep_within * spread;
    s = Fit(lab, pts, keep, p.ridge);
  }
  // The noise is the ring's about the new fit: the ground's own grain, as before.
  std::vector<double> res = Misfits(lab, s, ring, p);
  noise = Spread(res, p.noise_floor);
  return s;
}

// Grows the mask into every pixel above low that is joined to it through pixels above low: the
// parts of an object that are only a little unlike the ground come with the parts that are
// clearly unlike it, while ground that is as little unlike stays out unless it touches them.
void GrowInto(const cv::Mat& distance, double low, uchar value, cv::Mat& mask) {
  cv::Mat weak, labels;
  cv::threshold(distance, weak, low, kFullValue, cv::THRESH_BINARY);
  int n = cv::connectedComponents(weak, labels, 8, CV_32S);
  std::vector<uchar> keep(static_cast<size_t>(n), 0);
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr<uchar>(y);
    const int* l = labels.ptr<int>(y);
    for (int x = 0; x < mask.cols; ++x)
      if (m[x]) keep[static_cast<size_t>(l[x])] = 1;
  }
  keep[0] = 0;
  for (int y = 0; y < mask.rows; ++y) {
    uchar* m = mask.ptr<uchar>(y);
    const int* l = labels.ptr<int>(y);
    for (int x = 0; x < mask.cols; ++x)
      if (keep[static_cast<size_t>(l[x])]) m[x] = value;
  }
}

}  // namespace

cv::Mat GroundDistance(const cv::Mat& colour, const Tuning& tuning, GroundLook* look,
                       cv::Mat* unshaded) {
  const GroundParams& p = tuning.ground;
  // Lab from the 8-bit picture (OpenCV's table-driven conversion), back in Lab's own units.
  cv::Mat smooth, lab8, lab;
  cv::GaussianBlur(colour, smooth, cv::Size(), GroundBlur(colour.size(), p));
  cv::cvtColor(smooth, lab8, cv::COLOR_BGR2Lab);
  lab8.convertTo(lab, CV_32FC3);
  lab -= cv::Scalar(0, kLabZero, kLabZero);
  lab = lab.mul(cv::Scalar(kLabLightness / kFullValue, 1, 1));
  double noise = p.noise_floor;
  std::vector<cv::Point> ring = RingPoints(lab.size(), tuning.ring);
  Surface s = RefitOverGround(lab, ring, FitGround(lab, ring, p, noise), p, noise);
  cv::Mat out(colour.size(), CV_8UC1);
  if (unshaded) unshaded->create(colour.size(), CV_8UC1);
  const float gain = static_cast<float>(kFullValue / (p.full_scale * noise));
  const float dark = static_cast<float>(p.dark_weight);
  // The surface is c0 + c1 u + c2 v + c3 u² + c4 uv + c5 v²: for one row, a + b u + c3 u².
  std::vector<float> us(lab.cols), uu(lab.cols);
  for (int x = 0; x < lab.cols; ++x) {
    us[x] = static_cast<float>(x / static_cast<double>(lab.cols) - kMiddle);
    uu[x] = us[x] * us[x];
  }
  for (int y = 0; y < lab.rows; ++y) {
    double v = y / static_cast<double>(lab.rows) - kMiddle;
    float a[kChannels], b[kChannels], c[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
      const cv::Vec6d& k = s.coef[ch];
      a[ch] = static_cast<float>(k[0] + k[2] * v + k[5] * v * v);
      b[ch] = static_cast<float>(k[1] + k[4] * v);
      c[ch] = static_cast<float>(k[3]);
    }
    const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
    uchar* o = out.ptr<uchar>(y);
    uchar* u = unshaded ? unshaded->ptr<uchar>(y) : nullptr;
    for (int x = 0; x < lab.cols; ++x) {
      float ground_l = a[0] + b[0] * us[x] + c[0] * uu[x];
      float ground_a = a[1] + b[1] * us[x] + c[1] * uu[x];
      float ground_b = a[2] + b[2] * us[x] + c[2] * uu[x];
      float dl = row[x][0] - ground_l;
      float da = row[x][1] - ground_a;
      float db = row[x][2] - ground_b;
      if (u) {
        // Less light scales a colour's a and b with its L + 16, so a shadow brought back to the
        // ground's lightness has the ground's colour again.
        float lift = dl < 0 ? (ground_l + kLabOffset) / std::max(row[x][0] + kLabOffset, 1.0f) : 1.0f;
        float sa = row[x][1] * lift - ground_a, sb = row[x][2] * lift - ground_b;
        float lighter = std::max(dl, 0.0f);
        u[x] = cv::saturate_cast<uchar>(std::sqrt(lighter * lighter + sa * sa + sb * sb) * gain);
      }
      if (dl < 0) dl *= dark;
      o[x] = cv::saturate_cast<uchar>(std::sqrt(dl * dl + da * da + db * db) * gain);
    }
  }
  if (look) {
    cv::Vec3d mid = At(s, 0, 0);
    *look = {mid[0], std::hypot(mid[1], mid[2]), noise};
  }
  return out;
}

void GroundMask(const cv::Mat& distance, const Threshold& t, const Tuning& tuning, cv::Mat& mask) {
  const GroundParams& p = tuning.ground;
  double level = cv::threshold(distance, mask, static_cast<double>(t.Thresh),
                               static_cast<double>(t.Maxvalue), static_cast<int>(t.ThresholdType));
  // On grain or texture much of the ground itself is faint: the mask grows only into what is
  // less like the ground than nearly all of the ring.
  double low = std::max(GroundLevel(p.faint_units, p),
                        RingQuantile(distance, p.faint_quantile, tuning.ring));
  if ((static_cast<int>(t.ThresholdType) & cv::THRESH_MASK) == cv::THRESH_BINARY && low < level)
    GrowInto(distance, low, cv::saturate_cast<uchar>(t.Maxvalue), mask);
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                   RoundKernel(OddKernel(distance.size(), p.close_per_side)));
}

namespace {

// The gradient's length from the Sobel derivatives of the three channels, of type T.
template <typename T>
void GradientLength(const cv::Mat& dx, const cv::Mat& dy, cv::Mat& grad) {
  for (int y = 0; y < grad.rows; ++y) {
    const T* gx = dx.ptr<T>(y);
    const T* gy = dy.ptr<T>(y);
    float* g = grad.ptr<float>(y);
    for (int x = 0; x < grad.cols; ++x) {
      float sum = 0;
      for (int c = 0; c < kChannels; ++c) {
        float a = static_cast<float>(gx[kChannels * x + c]), b = static_cast<float>(gy[kChannels * x + c]);
        sum += a * a + b * b;
      }
      g[x] = std::sqrt(sum);
    }
  }
}

}  // namespace

cv::Mat ColourGradient(const cv::Mat& colour) {
  cv::Mat dx, dy, grad(colour.size(), CV_32FC1);
  // Of 8-bit channels the derivatives are whole numbers well inside 16 bits: the same values,
  // found faster.
  const bool small = colour.depth() == CV_8U;
  cv::Sobel(colour, dx, small ? CV_16S : CV_32F, 1, 0);
  cv::Sobel(colour, dy, small ? CV_16S : CV_32F, 0, 1);
  if (small) {
    GradientLength<short>(dx, dy, grad);
  } else {
    GradientLength<float>(dx, dy, grad);
  }
  return grad;
}

cv::Mat LabelsKept(const cv::Mat& labels, const std::vector<uchar>& keep) {
  cv::Mat out(labels.size(), CV_8UC1);
  for (int y = 0; y < labels.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < labels.cols; ++x) o[x] = keep[static_cast<size_t>(l[x])] ? kFullValue : 0;
  }
  return out;
}

double GroundBlur(cv::Size size, const GroundParams& p) { return BlurSigma(size, p.blur_per_side); }

Threshold GroundThreshold() { return {0, kFullValue, cv::THRESH_BINARY | cv::THRESH_OTSU}; }

double GroundLevel(double noise_units, const GroundParams& p) {
  return noise_units * kFullValue / p.full_scale;
}

std::vector<Threshold> GroundLevels(const Tuning& tuning) {
  const GroundParams& p = tuning.ground;
  std::vector<Threshold> out{GroundThreshold()};
  for (double units : {p.level_low, p.level_mid, p.level_high})
    out.push_back({static_cast<float>(std::round(GroundLevel(units, p))), kFullValue,
                   cv::THRESH_BINARY});
  return out;
}

}  // namespace outcrop
