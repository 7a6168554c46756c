/*
 * Checks the three outcomes of WriteImage: an encoded picture, no picture, and a picture the
 * encoder refuses. Each test gets a fresh request, response and context from the fixture, calls
 * WriteImage directly without a router, and then reads the response.
 */
#include "control/preview_fit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <opencv2/core.hpp>

#include "http/context.h"
#include "util/base64.h"

namespace outcrop {
namespace {

PreviewImage Picture(const cv::Mat& m) {
  auto p = Mat2Image(m);
  if (!p) throw std::runtime_error("fixture did not convert");
  return *p;
}

// Distinct values in every row and column, so that an answer of another picture shows.
cv::Mat Pattern(int rows, int cols) {
  cv::Mat m(rows, cols, CV_8UC3);
  // The casts to uchar wrap at 256, but the 10 by 12 picture used here stays below: x * 7 ends at
  // 77 and y * 13 at 117.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 7), uchar(y * 13), uchar(x + y));
  return m;
}

class WriteImageTest : public ::testing::Test {
 protected:
  Request req;
  Response res;
  // Declared after req and res because members are initialised in order and c is built from both.
  Context c{req, res};
};

TEST_F(WriteImageTest, AnswersWithThePreviewBody) {
  PreviewImage p = Picture(Pattern(10, 12));
  WriteImage(c, p);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(Base64Decode(res.body), EncodeJpeg(p));
}

TEST_F(WriteImageTest, NoPictureFailsTheRequest) {
  EXPECT_ANY_THROW(WriteImage(c, std::nullopt));
  EXPECT_TRUE(res.body.empty());
}

TEST_F(WriteImageTest, PictureTheEncoderRefusesAnswers500AndWritesTheDatedLine) {
  // One column more than kMaxFit, with two rows to keep the fixture small.
  PreviewImage p = Picture(cv::Mat(2, 65536, CV_8UC1, cv::Scalar(9)));
  ::testing::internal::CaptureStderr();
  WriteImage(c, p);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(res.written);
  EXPECT_TRUE(res.body.empty());
  // "2006/01/02 15:04:05 unable to encode image." with a line end: # stands for a digit.
  const std::string shape = "####/##/## ##:##:## unable to encode image.\n";
  // Stops the test on a length mismatch, so err[i] below stays in range.
  ASSERT_EQ(err.size(), shape.size()) << err;
  for (size_t i = 0; i < shape.size(); ++i)
    EXPECT_TRUE(shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(err[i])) != 0
                                : err[i] == shape[i])
        << "at " << i << " in " << err;
}

}  // namespace
}  // namespace outcrop
