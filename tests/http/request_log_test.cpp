// The request logger and the failure recovery around handlers on a real server: what reaches the
// console and what reaches the client.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "http/middleware.h"
#include "http/recovery_entry.h"
#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

using testing::Http;
using testing::RawExchange;

// Runs a small router on a real loopback server and compares what the client receives with what is
// written to stdout (1) and stderr (2). A request passes the counter, then the logger, then the
// recovery, and last a handler that answers, throws or sends a very large body; a guard refuses
// one Host. Tests start their captures before sending and release them before comparing. Where the
// client leaves early, the counter tells when the log line has been written.
class RequestLogTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so router_ exists before server_ takes it, and server_
  // is destroyed first.
  RequestLogTest() : server_(router_) {
    router_.Use([this](Context& c) {
      c.Next();
      ++served_;  // the log line is out
    });
    router_.Use(RequestLogger);
    // Innermost of the three, so a handler's exception has already become a status when the logger
    // writes its line.
    router_.Use(Recovery);
    router_.Handle("POST", "/fail", "fail",
                   [](Context&) { throw std::out_of_range("rank 7 of 3"); });
    // The answer is set before the throw, which lets the test tell the status that is logged from
    // the bytes that are sent.
    router_.Handle("POST", "/broken", "broken", [](Context& c) {
      c.Text(200, "half");
      throw std::system_error(EPIPE, std::generic_category(), "write tcp 127.0.0.1:8080");
    });
    router_.Handle("GET", "/ok", "ok", [](Context& c) { c.Text(200, "fine"); });
    // Far more than the socket buffers on both ends hold, so the write is under way when the
    // client goes.
    router_.Handle("GET", "/large", "large",
                   [](Context& c) { c.Text(200, std::string(32u << 20, 'x')); });
    // The returned text is the reason for refusal and reaches the client in the 403 body.
    router_.Guard([](const Request& req) {
      return req.Get("Host") == "evil.example" ? std::string("Host is not this service") : "";
    });
    // Port 0 lets the system pick a free port, so tests ask server_.port(). ASSERT macros cannot
    // be used in a constructor.
    EXPECT_EQ(server_.Listen("127.0.0.1", 0), std::nullopt);
    server_.Start();
  }
  // Waits (bounded) until n requests have been logged.
  bool Served(int n) {
    // At most 400 waits of 25 ms, about 10 seconds, before giving up.
    for (int i = 0; i < 400 && served_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return served_ >= n;
  }

  // Atomic because the server's side increments it while the test thread polls it.
  std::atomic<int> served_{0};
  Router router_;
  Server server_;
};

// Asks for path and, as soon as the answer starts to arrive, resets the connection.
void AskAndReset(unsigned short port, const std::string& path) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  char first[16];
  // Blocks until the first bytes arrive, which proves that the server has begun to write.
  socket.read_some(asio::buffer(first));
  // Linger with a zero timeout makes close() reset the connection instead of shutting it down in
  // order.
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

TEST_F(RequestLogTest, FailedHandlerGets500AnEntryAndALogLine) {
  testing::StreamCapture out(1), err(2);
  auto res = Http(server_.port(), "POST", "/fail?x=1", "{}", {{"Cookie", "id=secret"}});
  std::string logged = out.Release(), entry = err.Release();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  EXPECT_NE(logged.find("| 500 |"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" \"/fail?x=1\"\n"), std::string::npos) << logged;
  // rfind at position 0 returns 0 only when the entry starts with this text.
  EXPECT_EQ(entry.rfind("\n\n\033[31m", 0), 0u) << entry;
  EXPECT_NE(entry.find("POST /fail?x=1 HTTP/1.1\r\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Cookie: *"), std::string::npos) << entry;
  // The cookie's name is kept but its value must not reach the console.
  EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
  // The exception's message comes first, then the call stack from frame 0.
  EXPECT_NE(entry.find("\nrank 7 of 3\n 0# "), std::string::npos) << entry;
  EXPECT_NE(entry.find("outcrop::Recovery"), std::string::npos) << entry;
  EXPECT_EQ(Http(server_.port(), "GET", "/ok").body, "fine");
}

TEST_F(RequestLogTest, BrokenConnectionSendsNothingAndLogsTheError) {
  testing::StreamCapture out(1), err(2);
  std::string answer =
      RawExchange(server_.port(), "POST /broken HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  std::string logged = out.Release(), entry = err.Release();
  // Not even the "half" already set goes out once the failure counts as a broken connection; the
  // log line still shows its 200.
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

TEST_F(RequestLogTest, ClientGoneMidAnswerIsABrokenConnection) {
  testing::StreamCapture out(1), err(2);
  AskAndReset(server_.port(), "/large");
  // The client left before the answer's end, so nothing else tells when logging is done; releasing
  // the captures earlier could miss the line.
  ASSERT_TRUE(Served(1));
  std::string logged = out.Release(), entry = err.Release();
  EXPECT_NE(logged.find("| 200 |"), std::string::npos) << logged;
  size_t at = logged.find("\"/large\"\nError #01: write tcp 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << logged;
  size_t from = logged.find("write tcp", at);
  // The client's port differs on each run, so the failure text is cut from the log, from "write
  // tcp" to the line's end, and then looked for in the error entry.
  std::string failure = logged.substr(from, logged.find('\n', from) - from);
  EXPECT_TRUE(IsBrokenConnection(failure)) << failure;
  // One broken write must be reported once, not again by another layer.
  EXPECT_EQ(logged.find("Error #02"), std::string::npos) << logged;
  // The broken-connection entry: the failure and the request, no call stack.
  EXPECT_NE(entry.find(failure + "\nGET /large HTTP/1.1\r\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("[Recovery]"), std::string::npos) << entry;
  // The service goes on, and an answer read to its end carries no error.
  EXPECT_EQ(Http(server_.port(), "GET", "/ok").body, "fine");
}

TEST_F(RequestLogTest, UnknownPathIsLoggedRedirectIsNot) {
  testing::StreamCapture out(1);
  EXPECT_EQ(Http(server_.port(), "GET", "/ok/").status, 301);
  EXPECT_EQ(Http(server_.port(), "GET", "/missing").status, 404);
  std::string logged = out.Release();
  // "/ok" must be absent altogether: the 301 leaves no line, while the 404 after it does.
  EXPECT_EQ(logged.find("/ok"), std::string::npos) << logged;
  EXPECT_NE(logged.find("| 404 |"), std::string::npos) << logged;
  EXPECT_NE(logged.find("| GET      \"/missing\"\n"), std::string::npos) << logged;
}

TEST_F(RequestLogTest, RefusalIsLoggedLikeAnyAnswer) {
  testing::StreamCapture out(1);
  // With another Host, /ok/ would be redirected. The 403 shows that the guard decides before the
  // redirect does, and unlike a redirect the refusal is logged.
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
