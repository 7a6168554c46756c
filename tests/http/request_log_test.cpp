// The request logger and the failure recovery around handlers on a real server: what reaches the
// console and what reaches the client.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "http/middleware.h"
#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

using testing::Http;
using testing::RawExchange;

class RequestLogTest : public ::testing::Test {
 protected:
  RequestLogTest() : server_(router_) {
    router_.Use(RequestLogger);
    router_.Use(Recovery);
    router_.Handle("POST", "/fail", "fail",
                   [](Context&) { throw std::out_of_range("rank 7 of 3"); });
    router_.Handle("POST", "/broken", "broken", [](Context& c) {
      c.Text(200, "half");
      throw std::system_error(EPIPE, std::generic_category(), "write tcp 127.0.0.1:8080");
    });
    router_.Handle("GET", "/ok", "ok", [](Context& c) { c.Text(200, "fine"); });
    router_.Guard([](const Request& req) {
      return req.Get("Host") == "evil.example" ? std::string("Host is not this service") : "";
    });
    EXPECT_EQ(server_.Listen("127.0.0.1", 0), "");
    server_.Start();
  }
  Router router_;
  Server server_;
};

TEST_F(RequestLogTest, FailedHandlerGets500AnEntryAndALogLine) {
  testing::StreamCapture out(1), err(2);
  auto res = Http(server_.port(), "POST", "/fail?x=1", "{}", {{"Cookie", "id=secret"}});
  std::string logged = out.Release(), entry = err.Release();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  EXPECT_NE(logged.find("| 500 |"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" \"/fail?x=1\"\n"), std::string::npos) << logged;
  EXPECT_EQ(entry.rfind("\n\n\033[31m", 0), 0u) << entry;
  EXPECT_NE(entry.find("POST /fail?x=1 HTTP/1.1\r\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Cookie: *"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nrank 7 of 3\n 0# "), std::string::npos) << entry;
  EXPECT_NE(entry.find("outcrop::Recovery"), std::string::npos) << entry;
  EXPECT_EQ(Http(server_.port(), "GET", "/ok").body, "fine");
}

TEST_F(RequestLogTest, BrokenConnectionSendsNothingAndLogsTheError) {
  testing::StreamCapture out(1), err(2);
  std::string answer =
      RawExchange(server_.port(), "POST /broken HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  std::string logged = out.Release(), entry = err.Release();
  EXPECT_EQ(answer, "");
  EXPECT_NE(logged.find("| 200 |"), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"/broken\"\nError #01: write tcp 127.0.0.1:8080: Broken pipe\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(entry.find(" write tcp 127.0.0.1:8080: Broken pipe\nPOST /broken HTTP/1.1\r\n"),
            std::string::npos)
      << entry;
  EXPECT_EQ(entry.find("[Recovery]"), std::string::npos) << entry;
}

TEST_F(RequestLogTest, UnknownPathIsLoggedRedirectIsNot) {
  testing::StreamCapture out(1);
  EXPECT_EQ(Http(server_.port(), "GET", "/ok/").status, 301);
  EXPECT_EQ(Http(server_.port(), "GET", "/missing").status, 404);
  std::string logged = out.Release();
  EXPECT_EQ(logged.find("/ok"), std::string::npos) << logged;
  EXPECT_NE(logged.find("| 404 |"), std::string::npos) << logged;
  EXPECT_NE(logged.find("| GET      \"/missing\"\n"), std::string::npos) << logged;
}

TEST_F(RequestLogTest, RefusalIsLoggedLikeAnyAnswer) {
  testing::StreamCapture out(1);
  std::string answer = RawExchange(
      server_.port(), "GET /ok/?x=1 HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  std::string logged = out.Release();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 403") << answer;
  EXPECT_NE(answer.find("\r\n\r\n403 Forbidden: Host is not this service\n"), std::string::npos)
      << answer;
  EXPECT_NE(logged.find("| 403 |"), std::string::npos) << logged;
  EXPECT_NE(logged.find("| GET      \"/ok/?x=1\"\n"), std::string::npos) << logged;
}

}  // namespace
}  // namespace outcrop
