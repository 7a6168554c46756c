// Requests that another web site could make the user's browser send, against the real route
// table: a foreign or missing Host, a foreign Origin, a cross-site fetch. They are refused before
// any handler or redirect; the page's own requests and those of scripts are answered as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "support/test_http.h"

namespace outcrop {
namespace {

namespace fs = std::filesystem;
using testing::RawExchange;

struct Answer {
  int status = 0;
  std::string head, body;
};

// One request on its own connection, closed after the answer; header lines end with "\r\n".
Answer Send(unsigned short port, const std::string& request_line, const std::string& headers,
            const std::string& body = "") {
  std::string raw = request_line + "\r\n" + headers + "Connection: close\r\n";
  if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  std::string got = RawExchange(port, raw + "\r\n" + body);
  Answer a;
  size_t end = got.find("\r\n\r\n");
  if (got.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(got.substr(9, 3));
  a.head = got.substr(0, end + 2);
  a.body = got.substr(end + 4);
  return a;
}

class SiteTest : public ::testing::Test {
 protected:
  std::string Port() const { return std::to_string(server.port()); }

  testing::TempWorkDir work;
  testing::TestServer server;
};

TEST_F(SiteTest, OnlyTheServicesOwnHostAndOriginAreServed) {
  const std::string p = Port(), other = std::to_string(server.port() == 1 ? 2 : 1);
  const struct {
    std::string headers;
    int status;
  } cases[] = {
      // The forms the page and local scripts use.
      {"Host: localhost\r\n", 200},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 200},
      {"Host: [::1]:" + p + "\r\n", 200},
      {"Host: [::1]\r\n", 200},
      {"Host: LocalHost:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", 200},
      {"Host: [::1]:" + p + "\r\nOrigin: http://[::1]:" + p + "\r\n", 200},
      {"Host: localhost\r\nOrigin: http://127.0.0.1:" + p + "\r\n", 200},
      {"Host: localhost\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"Host: localhost\r\nSec-Fetch-Site: none\r\n", 200},
      // DNS rebinding: the browser sends the attacker's name.
      {"Host: evil.example:" + p + "\r\n", 403},
      {"Host: evil.example\r\n", 403},
      {"Host: localhost.evil.example:" + p + "\r\n", 403},
      {"Host: localhost:" + other + "\r\n", 403},
      {"Host: 127.0.0.2:" + p + "\r\n", 403},
      {"", 403},
      {"Host: localhost\r\nHost: evil.example\r\n", 403},
      // Another site's page posting or fetching.
      {"Host: localhost:" + p + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: localhost:" + p + "\r\nOrigin: null\r\n", 403},
      {"Host: localhost:" + p + "\r\nOrigin: http://localhost:" + other + "\r\n", 403},
      {"Host: localhost:" + p + "\r\nOrigin: https://localhost:" + p + "\r\n", 403},
      {"Host: localhost:" + p + "\r\nOrigin: http://localhost\r\n", 403},
      {"Host: localhost\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Host: localhost\r\nSec-Fetch-Site: Cross-Site\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    Answer a = Send(server.port(), "GET /getstatu HTTP/1.1", c.headers);
    ASSERT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_NE(a.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
      EXPECT_EQ(a.body.rfind("403 Forbidden: ", 0), 0u) << a.body;
      EXPECT_LT(a.body.size(), 80u);
    } else {
      EXPECT_EQ(a.body, "{\"f\":null,\"statu\":false}");
    }
  }
  // HTTP/1.0 may leave Host out, and no browser does.
  EXPECT_EQ(Send(server.port(), "GET /getstatu HTTP/1.0", "").status, 200);
}

TEST_F(SiteTest, RefusalComesBeforeRedirectsAndTheNotFoundAnswer) {
  for (const char* line : {"GET /getstatu/ HTTP/1.1", "POST /batch/ HTTP/1.1", "GET /none HTTP/1.1",
                           "HEAD / HTTP/1.1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Send(server.port(), line, "Host: evil.example:" + Port() + "\r\n").status, 403);
    EXPECT_NE(Send(server.port(), line, "Host: localhost\r\n").status, 403);
  }
}

TEST_F(SiteTest, ACrossSiteBatchWritesNothing) {
  fs::create_directory("photos");
  cv::Mat image(80, 100, CV_8UC3, cv::Scalar::all(0));
  image(cv::Rect(10, 20, 40, 30)).setTo(cv::Scalar::all(255));
  ASSERT_TRUE(cv::imwrite("photos/a.png", image));
  // A form a page on another site can post without asking first.
  const std::string line =
      "POST /batch?Dir=" + (work.path() / "photos").string() + "&Thresh=127&Maxvalue=255 HTTP/1.1";
  const std::string plain = "Host: localhost:" + Port() + "\r\nContent-Type: text/plain\r\n";
  for (const char* foreign :
       {"Origin: http://evil.example\r\n", "Sec-Fetch-Site: cross-site\r\n"}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(Send(server.port(), line, plain + foreign, "x").status, 403);
    EXPECT_FALSE(fs::exists("photos/crop"));
  }
  EXPECT_EQ(testing::Http(server.port(), "GET", "/getstatu").body, "{\"f\":null,\"statu\":false}");
  // The same post from the page itself runs the batch.
  Answer own =
      Send(server.port(), line, plain + "Origin: http://localhost:" + Port() + "\r\n", "x");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, "ok");
  EXPECT_TRUE(fs::exists("photos/crop/a.png"));
}

}  // namespace
}  // namespace outcrop
