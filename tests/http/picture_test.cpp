// POST /picture over a real socket: the demo picture read by content, encoded as a preview, held
// in the preview slot and read again only while reading it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <thread>

#include "support/jpeg_info.h"
#include "support/preview.h"
#include "support/test_http.h"
#include "util/base64.h"

namespace outcrop {
namespace {

using testing::HttpResult;

// Builds small pictures in memory, writes them encoded into a temporary working folder and posts
// to /picture on a real server. Answers are judged by status and by the decoded JPEG body. A
// printed line that is exactly a format name stands for one read of the demo file, so counting
// such lines shows whether an answer came from the file or from the slot. A new TestServer starts
// with an empty slot, so a test that needs a first read creates its own.
std::string Encoded(const char* ext, const cv::Mat& m) {
  std::vector<uchar> buf;
  if (!cv::imencode(ext, m, buf)) throw std::runtime_error("fixture did not encode");
  return std::string(buf.begin(), buf.end());
}

// Fills interleaved channels with a repeating ramp, shifted by 60 per channel so that colour
// pictures are not gray. At x=63, y=47, ch=2 the value is (252 + 94 + 120) % 256 = 210.
cv::Mat Gradient(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int ch = 0; ch < m.channels(); ++ch) {
        int v = (x * 4 + y * 2 + ch * 60) % 256;
        // Multiplying by 257 spreads 0..255 over the whole 16-bit range: 255 becomes 65535 and 210
        // becomes 53970. Only depths of 8 and 16 bits fit the two branches.
        if (m.depth() == CV_16U)
          m.ptr<uint16_t>(y)[x * m.channels() + ch] = static_cast<uint16_t>(v * 257);
        else
          m.ptr<uchar>(y)[x * m.channels() + ch] = static_cast<uchar>(v);
      }
  return m;
}

// Counts whole lines only: "png" inside a longer line does not count. An empty text has no lines
// and gives 0.
int CountLines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

// The JPEG inside a preview body, or "" when the body is not base64.
std::string Jpeg(const HttpResult& r) { return Base64Decode(r.body).value_or(""); }

class PictureTest : public ::testing::Test {
 protected:
  // Posts to /picture on a server and returns the answer, with what was printed meanwhile.
  HttpResult Post(testing::TestServer& server, std::string* out = nullptr,
                  const std::string& target = "/picture", const std::string& body = "{}") {
    ::testing::internal::CaptureStdout();
    HttpResult r = server.Post(target, body);
    // Ends the capture even when the caller passes no out. GoogleTest allows one stdout capture at
    // a time, so Post must not run inside another capture or on two threads at once.
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
  }

  // Holds the working folder for the test's lifetime; the relative name demo.png is resolved
  // there.
  testing::TempWorkDir dir;
};

TEST_F(PictureTest, DemoFormatsBecomePreviews) {
  struct Case {
    const char* name;
    std::string file;
    const char* format;
    int components;
  };
  // The format column follows the bytes, not the file name, so JPEG data in demo.png prints
  // "jpeg". Only 8-bit gray keeps one component; 16-bit gray comes out with three.
  const Case cases[] = {
      {"colour png", Encoded(".png", Gradient(48, 64, CV_8UC3)), "png", 3},
      {"jpeg data under the png name", Encoded(".jpg", Gradient(48, 64, CV_8UC3)), "jpeg", 3},
      {"gray png", Encoded(".png", Gradient(48, 64, CV_8UC1)), "png", 1},
      {"gray jpeg", Encoded(".jpg", Gradient(48, 64, CV_8UC1)), "jpeg", 1},
      {"16-bit gray png", Encoded(".png", Gradient(48, 64, CV_16UC1)), "png", 3},
      {"rgba png", Encoded(".png", Gradient(48, 64, CV_8UC4)), "png", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile("demo.png", c.file);
    testing::TestServer server;  // a fresh, empty preview slot
    std::string printed;
    HttpResult r = Post(server, &printed);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(CountLines(printed, c.format), 1) << printed;
    auto info = testing::ParseJpeg(Jpeg(r));
    ASSERT_TRUE(info);
    // 0xC0 marks a baseline JPEG frame, and the list must hold exactly that one.
    EXPECT_EQ(info->frame_markers, std::vector<int>{0xC0});
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    ASSERT_EQ(static_cast<int>(info->components.size()), c.components);
    if (c.components == 3) {
      // The first component is brightness; factors of 2 by 2 let the colour components be stored
      // at half resolution both ways. Gray has no colour components, so it is not checked.
      EXPECT_EQ(info->components[0].h, 2);
      EXPECT_EQ(info->components[0].v, 2);
    }
  }
}

TEST_F(PictureTest, TheShippedDemoPictureIsServed) {
  std::filesystem::copy_file(std::filesystem::path(OUTCROP_SOURCE_DIR) / "web" / "demo.png",
                             "demo.png");
  // Read unchanged, the file gives its stored width and height, which the preview must keep when
  // no fit is asked for.
  cv::Mat original = cv::imread("demo.png", cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(original.empty());
  testing::TestServer server;
  HttpResult r = Post(server);
  ASSERT_EQ(r.status, 200);
  auto info = testing::ParseJpeg(Jpeg(r));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, original.cols);
  EXPECT_EQ(info->height, original.rows);
}

TEST_F(PictureTest, TransparentDemoPixelsComeOutBlack) {
  cv::Mat bgra(32, 32, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  // The left half stays white beneath zero alpha, so merely dropping the alpha channel would show
  // white there and fail the test.
  bgra(cv::Rect(0, 0, 16, 32)).setTo(cv::Scalar(255, 255, 255, 0));
  testing::WriteFile("demo.png", Encoded(".png", bgra));
  testing::TestServer server;
  HttpResult r = Post(server);
  ASSERT_EQ(r.status, 200);
  cv::Mat shown = testing::DecodePreview(r, cv::IMREAD_COLOR);
  ASSERT_EQ(shown.size(), cv::Size(32, 32));
  for (int y : {3, 28}) {
    // Columns 4 and 27 lie well away from the edge at 16, where JPEG may blur. White has a norm of
    // 255·√3, about 441.7, so both limits leave roughly 12 for compression loss.
    EXPECT_LT(cv::norm(shown.at<cv::Vec3b>(y, 4)), 12);
    EXPECT_GT(cv::norm(shown.at<cv::Vec3b>(y, 27)), 430);
  }
}

TEST_F(PictureTest, UnreadableDemoAnswers500AndIsReadAgainLater) {
  struct Case {
    const char* name;
    std::string file;  // "" for no file at all
  };
  // Three ways to fail: no file, a sound picture in a format that is not accepted, and a PNG
  // signature followed by bytes that are no PNG.
  const Case cases[] = {
      {"missing", ""},
      {"bmp under the name", Encoded(".bmp", Gradient(8, 8, CV_8UC3))},
      {"damaged png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round left a good demo.png behind; remove does not fail when there is none.
    std::filesystem::remove("demo.png");
    if (!c.file.empty()) testing::WriteFile("demo.png", c.file);
    testing::TestServer server;
    HttpResult failed = Post(server);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
    {
      TuningState& tuning = server.state().tuning;
      // The slot is read under its mutex, and the inner scope releases it before the next request
      // is sent.
      MutexLock lock(tuning.mu);
      EXPECT_FALSE(tuning.img.has_value());
    }
    EXPECT_EQ(Post(server).status, 500);  // still failing: the file is read each time
    testing::WriteFile("demo.png", Encoded(".png", Gradient(8, 8, CV_8UC1)));
    std::string printed;
    // The same server recovers without a restart, and the single "png" line shows that this
    // request read the file.
    HttpResult ok = Post(server, &printed);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(CountLines(printed, "png"), 1);
    EXPECT_TRUE(testing::ParseJpeg(Jpeg(ok)));
  }
}

// There is no demo.png, only other.png, which both the query and the body name. A 500 with no
// format line shows that neither was followed.
TEST_F(PictureTest, DemoValueInTheRequestIsIgnored) {
  testing::WriteFile("other.png", Encoded(".png", Gradient(8, 8, CV_8UC3)));
  testing::TestServer server;
  std::string printed;
  EXPECT_EQ(Post(server, &printed, "/picture?demo=other.png", R"({"demo":"other.png"})").status,
            500);
  EXPECT_EQ(CountLines(printed, "png"), 0);
}

TEST_F(PictureTest, DemoIsReadOnceAndLaterAnswersAreIdentical) {
  testing::WriteFile("demo.png", Encoded(".png", Gradient(40, 50, CV_8UC3)));
  testing::TestServer server;
  HttpResult a, b;
  ::testing::internal::CaptureStdout();
  // Two first requests race for the empty slot. They use server.Post directly, under one shared
  // capture, because the fixture's Post would start a capture per call.
  std::thread other([&] { a = server.Post("/picture"); });
  b = server.Post("/picture");
  // The other thread writes a, so a may be read only after the join.
  other.join();
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(a.body, b.body);
  // One line for two answers: whichever request came second used the picture the first had read.
  EXPECT_EQ(CountLines(printed, "png"), 1) << printed;

  // The slot holds the picture now: the file is not needed any more.
  std::filesystem::remove("demo.png");
  std::string later_printed;
  HttpResult later = Post(server, &later_printed);
  EXPECT_EQ(later.status, 200);
  EXPECT_EQ(later.body, a.body);
  EXPECT_EQ(CountLines(later_printed, "png"), 0);
  EXPECT_EQ(CountLines(later_printed, ""), 0);
}

}  // namespace
}  // namespace outcrop
