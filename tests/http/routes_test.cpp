// The real route table over a real socket: redirects, the plain 404, percent-decoded paths and the
// folder the page's own files come from.
#include "control/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "support/test_http.h"

namespace outcrop {
namespace {

using testing::Http;
using testing::HttpResult;

class RoutesTest : public ::testing::Test {
 protected:
  testing::TempWorkDir dir;  // no demo.png: /picture fails with 500, which shows it was reached
  testing::TestServer server;
};

TEST_F(RoutesTest, PostWithATrailingSlashIsRedirected307) {
  for (auto [target, location] :
       {std::pair{"/picture/", "/picture"},
        std::pair{"/picture/?demo=a.png&x=%20", "/picture?demo=a.png&x=%20"}}) {
    SCOPED_TRACE(target);
    HttpResult r = Http(server.port(), "POST", target, "{}");
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.Header("Location"), location);
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(RoutesTest, GetWithATrailingSlashIsRedirected301WithALinkPage) {
  HttpResult r = Http(server.port(), "GET", "/getstatu/?since=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/getstatu?since=1");
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("href=\"/getstatu?since=1\""), std::string::npos) << r.body;
  // "/" itself is never redirected.
  EXPECT_EQ(Http(server.port(), "POST", "/").status, 404);
}

TEST_F(RoutesTest, UnknownRoutesGetThePlain404) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/picture"}, {"GET", "/index.html"}, {"POST", "/"},        {"PUT", "/batch"},
      {"FOO", "/picture"}, {"post", "/picture"},   {"POST", "/Picture"}, {"GET", "/%zz"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(std::string(method) + " " + target);
    HttpResult r = Http(server.port(), method, target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    EXPECT_EQ(r.Header("Content-Length"), "18");
    EXPECT_EQ(r.body, "404 page not found");
  }
  HttpResult head = Http(server.port(), "HEAD", "/nothing");
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.Header("Content-Length"), "18");
}

TEST_F(RoutesTest, PathIsMatchedAfterPercentDecoding) {
  HttpResult r = Http(server.port(), "POST", "/pict%75re", "{}");
  EXPECT_EQ(r.status, 500);  // the picture handler ran and found no demo picture
  EXPECT_EQ(r.body, "");
}

// The page and the demo picture come from the folder the state names, not the working directory:
// the same names in the working directory are neither served nor read.
TEST(PageFolderTest, ThePageAndTheDemoComeFromThePageFolder) {
  testing::TempWorkDir dir;
  testing::WriteFile("index.html", "not this page");
  std::filesystem::create_directory("page");
  testing::WriteFile("page/index.html", "the page");
  cv::imwrite("page/demo.png", cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 255)));
  testing::TestServer server((dir.path() / "page").string());
  HttpResult page = Http(server.port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "the page");
  HttpResult demo = server.Post("/picture?fit=1280", "{}");
  EXPECT_EQ(demo.status, 200);
  EXPECT_EQ(demo.Header("X-Picture-Size"), "40x30");
  // Without one there, there is nothing to serve, whatever the working directory holds.
  std::filesystem::remove("page/index.html");
  EXPECT_EQ(Http(server.port(), "GET", "/").status, 404);
}

// The debug mode's route lines come in registration order: the routes the page has always used in
// their own order (the status and the run right after the crop), then the ones added since.
TEST(RouteTableTest, TheOriginalRoutesComeFirstInTheirOrder) {
  AppState state(".");
  Router router;
  std::vector<std::string> seen;
  router.on_route = [&](const Route& r) { seen.push_back(r.method + " " + r.path); };
  BuildRoutes(router, state);
  const std::vector<std::string> original = {
      "GET /",           "HEAD /",         "POST /picture",     "POST /load",
      "POST /gray",      "POST /binary",   "POST /ContourArea", "POST /MinAreaRect",
      "POST /SaveParam", "POST /crop",     "GET /getstatu",     "POST /batch"};
  ASSERT_GE(seen.size(), original.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + original.size()), original);
  const std::vector<std::string> added = {"POST /cancel",   "GET /outcomes", "GET /outcome-thumb",
                                          "POST /recrop",   "POST /try",     "GET /folder",
                                          "POST /suggest",  "POST /chain",   "GET /rules"};
  EXPECT_EQ(std::vector<std::string>(seen.begin() + original.size(), seen.end()), added);
}

}  // namespace
}  // namespace outcrop
