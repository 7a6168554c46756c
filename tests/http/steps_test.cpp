// The interactive chain over a real server: each step's preview, the slots that later steps find,
// and the failures that end only their own request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "support/platform.h"
#include "support/preview.h"
#include "support/test_http.h"

namespace outcrop::testing {
namespace {

using ::testing::HasSubstr;

const cv::Scalar kBackground(30, 30, 30);
const cv::Scalar kShape(180, 180, 180);
// Inclusive pixel rectangles of the two shapes in "shapes.png"; the big one's upright box is
// (10, 20)-(65, 60).
const cv::Rect kBig(10, 20, 55, 40);
const cv::Rect kSmall(75, 5, 15, 10);

cv::Mat Shapes() {
  cv::Mat m(80, 100, CV_8UC3, kBackground);
  m(kBig).setTo(kShape);
  m(kSmall).setTo(kShape);
  return m;
}

// Smooth, so that a JPEG of it stays close to the source and a shift by one pixel shows.
cv::Mat Gradient(int cols, int rows) {
  cv::Mat m(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(5 * x), static_cast<uchar>(6 * y), 128);
  return m;
}

std::string LoadBody(const std::string& file) { return "{\"demo\":\"" + file + "\"}"; }

// A step's answer: 200, plain text, a base64 JPEG preview.
cv::Mat StepPreview(const HttpResult& r) {
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  std::string why;
  cv::Mat preview = DecodePreview(r, cv::IMREAD_UNCHANGED, &why);
  EXPECT_FALSE(preview.empty()) << why;
  return preview;
}

// Colour dominance rather than exact values: JPEG is lossy and halves the chroma resolution.
int Dominance(const cv::Mat& m, cv::Point p, int channel) {
  cv::Vec3b v = m.at<cv::Vec3b>(p);
  int others = std::max(v[(channel + 1) % 3], v[(channel + 2) % 3]);
  return v[channel] - others;
}
constexpr int kGreen = 1, kRed = 2;

bool IsGreen(const cv::Mat& m, cv::Point p) { return Dominance(m, p, kGreen) > 60; }
bool IsRed(const cv::Mat& m, cv::Point p) { return Dominance(m, p, kRed) > 60; }

// The point of a horizontal or vertical run from `from` to `to` where the channel dominates most:
// the centre of an anti-aliased line that crosses it.
cv::Point Peak(const cv::Mat& m, cv::Point from, cv::Point to, int channel) {
  cv::Point step((to.x > from.x) - (to.x < from.x), (to.y > from.y) - (to.y < from.y));
  cv::Point best = from;
  for (cv::Point p = from; p != to + step; p += step)
    if (Dominance(m, p, channel) > Dominance(m, best, channel)) best = p;
  return best;
}

// The largest of the per-channel mean differences, and the largest difference of any sample.
std::pair<double, double> Difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double largest = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &largest);
  cv::Scalar mean = cv::mean(diff);
  return {std::max({mean[0], mean[1], mean[2]}), largest};
}

class StepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cv::imwrite("shapes.png", Shapes()));
    ASSERT_TRUE(cv::imwrite("gradient.png", Gradient(50, 40)));
  }
  HttpResult Post(const std::string& path, const std::string& body = "{}") {
    return server.Post(path, body);
  }
  // load, gray, binary at 127 and ContourArea at the given rank, each expected to succeed.
  void RunToContour(const std::string& file, int rank = 0) {
    for (auto [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/load", LoadBody(file)},
             {"/gray", "{}"},
             {"/binary", kThreshold127},
             {"/ContourArea", "{\"contour_index\":" + std::to_string(rank) + "}"}}) {
      ASSERT_EQ(Post(path, body).status, 200) << path;
    }
  }

  TempWorkDir dir;
  TestServer server;
};

TEST_F(StepsTest, EachStepAnswersWithThePreviewOfItsResult) {
  cv::Mat loaded = StepPreview(Post("/load", LoadBody("shapes.png")));
  ASSERT_EQ(loaded.size(), cv::Size(100, 80));
  EXPECT_EQ(loaded.channels(), 3);

  cv::Mat gray = StepPreview(Post("/gray"));
  ASSERT_EQ(gray.size(), cv::Size(100, 80));
  EXPECT_EQ(gray.channels(), 1);
  EXPECT_NEAR(gray.at<uchar>(50, 5), 30, 4);
  EXPECT_NEAR(gray.at<uchar>(40, 37), 180, 4);

  // binary may be repeated with other settings without repeating gray.
  cv::Mat inverted = StepPreview(
      Post("/binary", R"({"threshold":{"thresh":127,"maxvalue":200,"threshold_type":1}})"));
  ASSERT_EQ(inverted.size(), cv::Size(100, 80));
  EXPECT_EQ(inverted.channels(), 1);
  EXPECT_NEAR(inverted.at<uchar>(50, 5), 200, 4);
  EXPECT_NEAR(inverted.at<uchar>(40, 37), 0, 4);
  cv::Mat binary = StepPreview(Post("/binary", kThreshold127));
  EXPECT_EQ(binary.channels(), 1);
  EXPECT_NEAR(binary.at<uchar>(50, 5), 0, 4);
  EXPECT_NEAR(binary.at<uchar>(40, 37), 255, 4);

  // No contour_index: rank 0, the big shape, outlined in green over the unmarked image.
  cv::Mat contour = StepPreview(Post("/ContourArea"));
  ASSERT_EQ(contour.size(), cv::Size(100, 80));
  EXPECT_EQ(contour.channels(), 3);
  EXPECT_TRUE(IsGreen(contour, {10, 40}));
  EXPECT_TRUE(IsGreen(contour, {64, 40}));
  EXPECT_TRUE(IsGreen(contour, {37, 20}));
  // A one-pixel line on the shape's border: nothing green two pixels off it on either side.
  for (cv::Point p : {cv::Point(8, 40), cv::Point(12, 40), cv::Point(62, 40), cv::Point(66, 40),
                      cv::Point(37, 18), cv::Point(37, 22), cv::Point(37, 57), cv::Point(37, 61)})
    EXPECT_FALSE(IsGreen(contour, p)) << p;
  EXPECT_FALSE(IsGreen(contour, {37, 40})) << "only the outline is drawn";
  EXPECT_FALSE(IsGreen(contour, {75, 10})) << "the small shape is not chosen";

  // The box outline passes through Min and Max; Max is one past the shape.
  cv::Mat rect = StepPreview(Post("/MinAreaRect"));
  ASSERT_EQ(rect.size(), cv::Size(100, 80));
  EXPECT_EQ(rect.channels(), 3);
  EXPECT_TRUE(IsRed(rect, {10, 20}));
  EXPECT_TRUE(IsRed(rect, {65, 60}));
  EXPECT_EQ(Peak(rect, {0, 40}, {30, 40}, kRed), cv::Point(10, 40));
  EXPECT_EQ(Peak(rect, {37, 5}, {37, 35}, kRed), cv::Point(37, 20));
  EXPECT_EQ(Peak(rect, {50, 40}, {75, 40}, kRed), cv::Point(65, 40));
  EXPECT_EQ(Peak(rect, {37, 45}, {37, 75}, kRed), cv::Point(37, 60));
  EXPECT_FALSE(IsRed(rect, {37, 40}));
  EXPECT_FALSE(IsGreen(rect, {10, 40})) << "drawn on a fresh copy of the loaded image";

  // The cut-out comes from the untouched copy: the shape's pixels, no outline.
  cv::Mat cut = StepPreview(Post("/crop"));
  ASSERT_EQ(cut.size(), cv::Size(55, 40));
  EXPECT_EQ(cut.channels(), 3);
  auto [mean, largest] = Difference(cut, Shapes()(kBig));
  EXPECT_LT(largest, 6);
}

// With lossless, the Crop step shows what a run would cut: a JPEG's box grown left and up to its
// block grid (16 pixels for 4:2:0), a PNG's box as it is; without it, the box as before.
TEST_F(StepsTest, CropWithLosslessShowsTheCutOnTheBlockGrid) {
  ASSERT_TRUE(cv::imwrite("shapes.jpg", Shapes(), {cv::IMWRITE_JPEG_QUALITY, 100}));
  struct Case {
    const char* file;
    const char* body;
    cv::Size shown;
  };
  for (const Case& c : std::vector<Case>{{"shapes.jpg", R"({"lossless":true})", {65, 44}},
                                         {"shapes.jpg", R"({"lossless":true,"box":"min"})", {65, 44}},
                                         {"shapes.jpg", R"({"lossless":true,"margin":2})", {67, 46}},
                                         {"shapes.jpg", "{}", kBig.size()},
                                         {"shapes.png", R"({"lossless":true})", kBig.size()}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.body);
    RunToContour(c.file);
    ASSERT_EQ(Post("/MinAreaRect").status, 200);
    EXPECT_EQ(StepPreview(Post("/crop", c.body)).size(), c.shown);
  }
}

TEST_F(StepsTest, ContourRankSelectsByAreaAndAnOutOfRangeRankChangesNothing) {
  RunToContour("shapes.png", 1);
  HttpResult small = Post("/picture");
  cv::Mat preview = StepPreview(small);
  EXPECT_TRUE(IsGreen(preview, {75, 10}));
  EXPECT_FALSE(IsGreen(preview, {10, 40}));

  for (const char* body : {R"({"contour_index":2})", R"({"contour_index":-1})"}) {
    HttpResult failed = Post("/ContourArea", body);
    EXPECT_EQ(failed.status, 500) << body;
    EXPECT_EQ(failed.body, "");
    EXPECT_EQ(Post("/picture").body, small.body) << "preview kept after " << body;
  }

  // contour_max still holds the small shape: its box runs from (75, 5) to (90, 15).
  cv::Mat rect = StepPreview(Post("/MinAreaRect"));
  EXPECT_TRUE(IsRed(rect, {75, 5}));
  EXPECT_TRUE(IsRed(rect, {90, 15}));
  EXPECT_FALSE(IsRed(rect, {10, 20}));
  EXPECT_EQ(StepPreview(Post("/crop")).size(), kSmall.size());
}

TEST_F(StepsTest, FailedLoadKeepsTheImageToCutAndThePreview) {
  RunToContour("shapes.png");
  ASSERT_EQ(Post("/MinAreaRect").status, 200);
  HttpResult cut = Post("/crop");
  ASSERT_EQ(cut.status, 200);
  EXPECT_EQ(Post("/crop").body, cut.body) << "crop twice gives the same preview";

  testing::WriteFile("huge.png", testing::OversizedBmpHeader());  // the decoder throws on it
  // Headers claiming 30000 x 30000 pixels are refused before decoding, and a pipe without a
  // writer is no file to wait on.
  testing::WriteFile("bomb.png", testing::PngClaiming(30000, 30000));
  testing::WriteFile("bomb.jpg", testing::JpegClaiming(30000, 30000));
  // Windows has no pipes in folders: there "pipe.png" is a missing file, refused the same way.
  ASSERT_EQ(testing::MakePipe("pipe.png"), !testing::kWindows);
  for (const std::string& body :
       {LoadBody("missing.png"), std::string("{}"), LoadBody("huge.png"), LoadBody("bomb.png"),
        LoadBody("bomb.jpg"), LoadBody("pipe.png")}) {
    HttpResult failed = Post("/load", body);
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(failed.body, "\"加载文件错误\"");
    EXPECT_EQ(Post("/picture").body, cut.body) << "preview kept";
    EXPECT_EQ(Post("/crop").body, cut.body) << "mat_org kept";
  }
  // mat is empty now: the steps that read or draw on it fail, and only they.
  for (const char* path : {"/gray", "/ContourArea", "/MinAreaRect"}) {
    HttpResult failed = Post(path);
    EXPECT_EQ(failed.status, 500) << path;
    EXPECT_EQ(failed.body, "");
  }
  EXPECT_EQ(Post("/picture").body, cut.body);
  EXPECT_EQ(Post("/load", LoadBody("shapes.png")).status, 200);
}

TEST_F(StepsTest, StepsTakeWhatTheirInputSlotHolds) {
  RunToContour("shapes.png");
  ASSERT_EQ(Post("/MinAreaRect").status, 200);
  cv::Mat loaded = StepPreview(Post("/load", LoadBody("gradient.png")));
  ASSERT_EQ(loaded.size(), cv::Size(50, 40));

  // No gray after the new load: binary thresholds the previous image's grayscale matrix.
  cv::Mat binary = StepPreview(Post("/binary", kThreshold127));
  EXPECT_EQ(binary.size(), cv::Size(100, 80));
  EXPECT_NEAR(binary.at<uchar>(40, 37), 255, 4);

  // crop cuts the old box (10, 20)-(65, 60), clamped to 50 x 40, out of the new image.
  cv::Mat cut = StepPreview(Post("/crop"));
  ASSERT_EQ(cut.size(), cv::Size(40, 20));
  auto [mean, largest] = Difference(cut, Gradient(50, 40)(cv::Rect(10, 20, 40, 20)));
  EXPECT_LT(mean, 3.5) << "a shift by one pixel differs by 5 or 6 in one channel on average";
  EXPECT_LT(largest, 12);

  // MinAreaRect draws the old contour's box on the new image, clipped at its edges.
  cv::Mat rect = StepPreview(Post("/MinAreaRect"));
  ASSERT_EQ(rect.size(), cv::Size(50, 40));
  EXPECT_TRUE(IsRed(rect, {10, 20}));
  EXPECT_TRUE(IsRed(rect, {10, 30}));

  // A box kept from a larger image that the clamp cannot fit into a smaller one.
  ASSERT_TRUE(cv::imwrite("tiny.png", Gradient(8, 8)));
  ASSERT_EQ(Post("/load", LoadBody("tiny.png")).status, 200);
  HttpResult before = Post("/picture");
  EXPECT_EQ(Post("/crop").status, 500);
  EXPECT_EQ(Post("/picture").body, before.body);
}

TEST_F(StepsTest, LoadGivesThreeChannelsWhateverTheFileHolds) {
  cv::Mat gray(12, 20, CV_8UC1, cv::Scalar(90));
  cv::Mat bgra(12, 20, CV_8UC4, cv::Scalar(10, 200, 60, 128));
  ASSERT_TRUE(cv::imwrite("gray.png", gray));
  ASSERT_TRUE(cv::imwrite("bgra.png", bgra));
  for (const char* file : {"gray.png", "bgra.png"}) {
    cv::Mat loaded = StepPreview(Post("/load", LoadBody(file)));
    EXPECT_EQ(loaded.size(), cv::Size(20, 12)) << file;
    EXPECT_EQ(loaded.channels(), 3) << file;
  }
  cv::Vec3b pixel = StepPreview(Post("/picture")).at<cv::Vec3b>(6, 10);
  EXPECT_NEAR(pixel[1], 200, 8) << "colour taken as is; alpha dropped, not composited";
}

TEST_F(StepsTest, UnusableInputsFailOnlyTheirOwnRequest) {
  struct Step {
    const char* path;
    std::string body;
    int status;
  } steps[] = {
      // Nothing loaded yet.
      {"/gray", "{}", 500},
      {"/binary", kThreshold127, 500},
      {"/ContourArea", "{}", 500},
      {"/MinAreaRect", "{}", 500},
      {"/crop", "{}", 500},
      {"/load", LoadBody("shapes.png"), 200},
      {"/crop", "{}", 500},  // the zero box before any MinAreaRect covers no pixels
      {"/gray", "{}", 200},
      // Both automatic-threshold flags at once: OpenCV refuses the combination.
      {"/binary", R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":24}})", 500},
      {"/binary", R"({"threshold":{"thresh":255,"maxvalue":255,"threshold_type":0}})", 200},
      {"/ContourArea", "{}", 500},  // all black: no contours at all
      {"/binary", kThreshold127, 200},
      // The preview shows mat_binary's own pixels: a refused threshold keeps both as they were.
      {"/binary", R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":24}})", 500},
      {"/ContourArea", "{}", 200},
      {"/MinAreaRect", "{}", 200},
      {"/crop", "{}", 200},
  };
  std::string last_preview;
  for (const auto& step : steps) {
    HttpResult r = Post(step.path, step.body);
    EXPECT_EQ(r.status, step.status) << step.path << " " << step.body;
    if (step.status == 500) {
      EXPECT_EQ(r.body, "") << step.path;
      if (!last_preview.empty()) {
        EXPECT_EQ(Post("/picture").body, last_preview) << "preview kept after " << step.path;
      }
    } else {
      last_preview = r.body;
    }
  }
}

TEST_F(StepsTest, ConcurrentStepsEachAnswerWithTheirOwnPreview) {
  RunToContour("shapes.png");
  const std::string gray = Post("/gray").body;
  const std::string contour = Post("/ContourArea").body;
  ASSERT_NE(gray, contour);
  for (int round = 0; round < 8; ++round) {
    HttpResult a, b;
    std::thread ta([&] { a = Post("/gray"); });
    std::thread tb([&] { b = Post("/ContourArea"); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a.body == gray) << "gray answered with another preview in round " << round;
    EXPECT_TRUE(b.body == contour)
        << "ContourArea answered with another preview in round " << round;
  }
}

TEST_F(StepsTest, LoadPrintsTheBoundRecord) {
  ASSERT_TRUE(cv::imwrite("demo.png", Shapes()));
  ::testing::internal::CaptureStdout();
  HttpResult r = Post(
      "/load",
      R"({"demo":"demo.png","threshold":{"thresh":127,"maxvalue":255,"threshold_type":0},"contour_index":2})");
  HttpResult empty = Post("/load", "");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(empty.body, "\"加载文件错误\"");
  EXPECT_THAT(out, HasSubstr("{demo.png  {127 255 threshold-binary} 2 }\n"));
  EXPECT_THAT(out, HasSubstr("{  {0 0 threshold-binary} 0 }\n"));
}

}  // namespace
}  // namespace outcrop::testing
