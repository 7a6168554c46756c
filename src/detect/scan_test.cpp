// The scan detector and the refinement of a print's sides, on a small made-up flatbed page: an
// off-white page with a dark lid strip along one edge, a photo print with a white border only a
// few Lab units off the page, and a borderless print. The page's colour is the ring's median, so
// the strip moves neither the page nor the prints; the border is part of its print.
#include "detect/scan.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detect/analysis.h"
#include "detect/print_edges.h"
#include "support/grain.h"

namespace outcrop {
namespace {

const cv::Rect kBordered(60, 50, 160, 120);  // its white border 12 px wide
const cv::Rect kBorderless(280, 180, 120, 150);

cv::Mat Page(uint64_t seed) {
  cv::Mat page(400, 480, CV_8UC3, cv::Scalar(226, 231, 233));
  page(cv::Rect(0, 0, 480, 14)).setTo(cv::Scalar(60, 60, 62));  // the lid's shadow strip
  page(kBordered).setTo(cv::Scalar(240, 242, 243));               // white border, near the page
  page(cv::Rect(kBordered.x + 12, kBordered.y + 12, kBordered.width - 24, kBordered.height - 24))
      .setTo(cv::Scalar(70, 110, 150));
  page(kBorderless).setTo(cv::Scalar(140, 90, 60));
  testing::AddGrain(page, 1.5, seed);
  return page;
}

std::vector<cv::Rect> Prints(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> outer;
  cv::findContours(mask.clone(), outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<cv::Rect> out;
  for (const auto& c : outer)
    if (cv::contourArea(c) > 0.01 * mask.total()) out.push_back(cv::boundingRect(c));
  std::sort(out.begin(), out.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  return out;
}

double Overlap(const cv::Rect& a, const cv::Rect& b) {
  return static_cast<double>((a & b).area()) / (a | b).area();
}

// On the small copy the white border may melt into the page (the refinement at full size finds it
// again, below): the bordered print is found at least as its photo, never beyond its border.
TEST(ScanMask, FindsEachPrintAndNotTheLidStrip) {
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE(seed);
    cv::Mat page = Page(seed), mask;
    ScanMask(PageDistance(page, CurrentTuning()), ScanThreshold(CurrentTuning()), CurrentTuning(),
             mask);
    std::vector<cv::Rect> prints = Prints(mask);
    ASSERT_GE(prints.size(), 2u);
    // The strip lies along the frame: it may be a region of the mask, but the prints are whole.
    bool bordered = false, borderless = false;
    for (const cv::Rect& r : prints) {
      const cv::Rect photo(kBordered.x + 12, kBordered.y + 12, kBordered.width - 24,
                           kBordered.height - 24);
      const cv::Rect around(kBordered.x - 3, kBordered.y - 3, kBordered.width + 6,
                            kBordered.height + 6);
      bordered = bordered || ((r & photo) == photo && (r & around) == r);
      borderless = borderless || Overlap(r, kBorderless) >= 0.9;
    }
    EXPECT_TRUE(bordered);
    EXPECT_TRUE(borderless);
  }
}

// A rectangle found a few pixels inside a print (as a small, smoothed copy rounds a white border
// that melts into the page) moves out to where the page begins; one found outside moves in.
TEST(RefinePrint, MovesEachSideToWhereThePageBegins) {
  cv::Mat page = Page(3);
  const cv::RotatedRect truth(cv::Point2f(kBordered.x + kBordered.width / 2.0f - 0.5f,
                                          kBordered.y + kBordered.height / 2.0f - 0.5f),
                              cv::Size2f(kBordered.width, kBordered.height), 0);
  for (float grow : {-6.0f, 5.0f}) {
    SCOPED_TRACE(grow);
    cv::RotatedRect coarse(truth.center, truth.size + cv::Size2f(2 * grow, 2 * grow), 0);
    // The rectangle as it lies, whichever of its sides it names first.
    cv::Rect2f refined = RefinePrint(page, coarse, CurrentTuning()).boundingRect2f();
    cv::Rect2f want = truth.boundingRect2f();
    EXPECT_NEAR(refined.x, want.x, 1.5);
    EXPECT_NEAR(refined.y, want.y, 1.5);
    EXPECT_NEAR(refined.width, want.width, 2.5);
    EXPECT_NEAR(refined.height, want.height, 2.5);
  }
}

}  // namespace
}  // namespace outcrop
