// The HTTP service over a real socket: keep-alive, a failing handler, the body limit, malformed
// requests, "Expect: 100-continue", and the time and connection limits (shortened), on a router
// made for the test.
#include "http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/middleware.h"
#include "support/platform.h"
#include "support/test_http.h"

namespace outcrop {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using std::chrono::milliseconds;
using testing::HttpResult;

// One client connection kept open across requests. Reads time out instead of hanging, so a
// server that stops answering fails the test. The limit is generous: under ThreadSanitizer the
// first call-stack trace of a failed handler alone can take seconds.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    testing::SetReceiveTimeout(socket_, 30000);
  }

  void Write(const std::string& bytes) {
    ASSERT_EQ(testing::SendOnce(socket_, bytes), static_cast<long>(bytes.size()));
  }
  // False once the server has closed the connection.
  bool TrySend(const std::string& bytes) {
    return testing::SendOnce(socket_, bytes) == static_cast<long>(bytes.size());
  }
  void Close() { socket_.close(); }

  // Reads one whole response; status 0 when the connection ended or timed out first.
  HttpResult Read() {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    for (;;) {
      boost::system::error_code ec;
      size_t used = pending_.empty() ? 0 : parser.put(asio::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec && ec != bhttp::error::need_more) return {};
      if (parser.is_done()) break;
      if (used == 0 && !Receive()) return {};
    }
    HttpResult out;
    out.status = static_cast<int>(parser.get().result_int());
    for (const auto& f : parser.get())
      out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = parser.get().body();
    return out;
  }

  // Raw bytes up to and including the first blank line.
  std::string ReadHead() {
    while (pending_.find("\r\n\r\n") == std::string::npos)
      if (!Receive()) return "";
    size_t end = pending_.find("\r\n\r\n") + 4;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end);
    return head;
  }

  // True when the server has closed its side (end of stream, nothing more pending).
  bool Closed() { return pending_.empty() && !Receive() && eof_; }

  // True when nothing arrives within that time (the connection neither answered nor closed).
  bool QuietFor(milliseconds time) {
    return pending_.empty() && !testing::WaitReadable(socket_, static_cast<int>(time.count()));
  }

  // Reads everything until the server ends the connection; the byte count.
  size_t Drain() {
    size_t total = pending_.size();
    pending_.clear();
    char buf[65536];
    for (long n; (n = testing::ReceiveOnce(socket_, buf, sizeof buf)) > 0;)
      total += static_cast<size_t>(n);
    return total;
  }

 private:
  bool Receive() {
    char buf[4096];
    long n = testing::ReceiveOnce(socket_, buf, sizeof buf);
    if (n == 0) eof_ = true;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string pending_;
  bool eof_ = false;
};

std::string Request(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& extra_headers = "") {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers;
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

constexpr std::size_t kSmallLimit = 64;

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server(router, ServerLimits{.body_limit = kSmallLimit}) {
    router.Use(Recovery);
    router.Handle("GET", "/ok", "ok", [](Context& c) { c.Text(200, "fine"); });
    router.Handle("POST", "/echo", "echo", [](Context& c) { c.Text(200, c.req.body); });
    // Fails while holding a lock, after starting an answer of its own.
    router.Handle("GET", "/boom", "boom", [this](Context& c) {
      std::lock_guard lock(mu);
      c.Text(201, "half an answer");
      c.res.Set("X-Partial", "yes");
      throw std::out_of_range("rank beyond the list");
    });
    router.Handle("GET", "/locked", "locked", [this](Context& c) {
      std::lock_guard lock(mu);
      c.Text(200, "got the lock");
    });
    if (auto err = server.Listen("127.0.0.1", 0)) throw std::runtime_error(*err);
    server.Start();
  }

  std::mutex mu;
  Router router;
  Server server;
};

TEST_F(ServerTest, KeepsTheConnectionAliveAcrossRequests) {
  Client client(server.port());
  client.Write(Request("GET", "/ok"));
  HttpResult first = client.Read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "fine");
  client.Write(Request("POST", "/echo", "second"));
  HttpResult second = client.Read();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "second");
  // Two requests sent at once are answered in order.
  client.Write(Request("POST", "/echo", "a") + Request("POST", "/echo", "b"));
  EXPECT_EQ(client.Read().body, "a");
  EXPECT_EQ(client.Read().body, "b");
}

TEST_F(ServerTest, ClosesWhenTheClientAsksTo) {
  for (const std::string& request : {Request("GET", "/ok", "", "Connection: close\r\n"),
                                     std::string("GET /ok HTTP/1.0\r\nHost: localhost\r\n\r\n")}) {
    SCOPED_TRACE(request);
    Client client(server.port());
    client.Write(request);
    EXPECT_EQ(client.Read().body, "fine");
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(ServerTest, FailingHandlerGets500AndTheServiceGoesOn) {
  Client client(server.port());
  client.Write(Request("GET", "/boom"));
  HttpResult failed = client.Read();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(failed.Header("Content-Length"), "0");
  EXPECT_FALSE(failed.HasHeader("X-Partial"));
  EXPECT_FALSE(failed.HasHeader("Content-Type"));
  // The same connection serves on, and the lock the handler held is free again.
  client.Write(Request("GET", "/locked"));
  HttpResult next = client.Read();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "got the lock");
  client.Write(Request("GET", "/boom"));
  EXPECT_EQ(client.Read().status, 500);
  // And so does a new one.
  Client other(server.port());
  other.Write(Request("GET", "/ok"));
  EXPECT_EQ(other.Read().body, "fine");
}

TEST_F(ServerTest, BodyOverTheLimitGets413AndTheConnectionEnds) {
  Client at_limit(server.port());
  at_limit.Write(Request("POST", "/echo", std::string(kSmallLimit, 'x')));
  HttpResult ok = at_limit.Read();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), kSmallLimit);

  const std::string over(kSmallLimit + 1, 'x');
  const std::string requests[] = {
      Request("POST", "/echo", over),
      // Chunked: the limit counts the whole body, not one chunk.
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" +
          std::string(32, 'a') + "\r\n21\r\n" + std::string(33, 'b') + "\r\n0\r\n\r\n",
  };
  for (const auto& request : requests) {
    Client client(server.port());
    client.Write(request);
    HttpResult r = client.Read();
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(ServerTest, MalformedRequestsGetAnErrorAndTheConnectionEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"request line", "BAD REQUEST LINE\r\n\r\n", 400},
      {"header line", "GET /ok HTTP/1.1\r\nHost: localhost\r\nno colon here\r\n\r\n", 400},
      {"length", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: ten\r\n\r\n", 400},
      {"huge header",
       "GET /ok HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    client.Write(c.bytes);
    HttpResult r = client.Read();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(ServerTest, AnswersExpect100ContinueBeforeTheBody) {
  for (const char* expect : {"100-continue", "100-Continue"}) {
    SCOPED_TRACE(expect);
    Client client(server.port());
    client.Write("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: " +
                 std::string(expect) + "\r\n\r\n");
    EXPECT_EQ(client.ReadHead().substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    client.Write("hello");
    HttpResult r = client.Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
  }
  // A body that would be refused is refused at once, without the go-ahead.
  Client client(server.port());
  client.Write(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\nExpect: "
      "100-continue\r\n\r\n");
  HttpResult r = client.Read();
  EXPECT_EQ(r.status, 413);
}

// A server with limits short enough for a test, a handler that runs far longer than any of them,
// and one whose answer fills every socket buffer.
class LimitsTest : public ::testing::Test {
 protected:
  static constexpr milliseconds kShort{300};
  static constexpr size_t kBigAnswer = 64u << 20;

  LimitsTest() {
    router.Handle("GET", "/ok", "ok", [](Context& c) { c.Text(200, "fine"); });
    router.Handle("GET", "/slow", "slow", [](Context& c) {
      std::this_thread::sleep_for(kShort * 5);
      c.Text(200, "done");
    });
    router.Handle("GET", "/big", "big",
                  [](Context& c) { c.Text(200, std::string(kBigAnswer, 'x')); });
  }

  Server& Start(ServerLimits limits) {
    server = std::make_unique<Server>(router, limits);
    if (auto err = server->Listen("127.0.0.1", 0)) throw std::runtime_error(*err);
    server->Start();
    return *server;
  }
  Server& StartShort() {
    return Start({.request_time = kShort, .idle_time = kShort, .write_time = kShort});
  }

  Router router;
  std::unique_ptr<Server> server;
};

TEST_F(LimitsTest, ARequestTrickledByteByByteIsCutWhenItsTimeIsUp) {
  Client client(StartShort().port());
  // A header that never ends, one byte every 50 ms: each read is quick, the whole phase is not.
  const std::string header =
      "GET /ok HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(600, 'a');
  bool cut = false;
  for (size_t i = 0; i < header.size() && !cut; ++i)
    cut = !client.TrySend(header.substr(i, 1)) || !client.QuietFor(milliseconds(50));
  EXPECT_TRUE(cut) << "a 30 s trickle was still being read";
  EXPECT_TRUE(client.Closed());

  // A body trickled the same way is cut too, and nothing is answered for either.
  Client body(server->port());
  body.Write("POST /ok HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n");
  cut = false;
  for (int i = 0; i < 600 && !cut; ++i)
    cut = !body.TrySend("b") || !body.QuietFor(milliseconds(50));
  EXPECT_TRUE(cut);
  EXPECT_EQ(body.Drain(), 0u);
}

TEST_F(LimitsTest, IdleConnectionsAreClosedAndLongHandlersAreNot) {
  Client client(StartShort().port());
  // The handler takes five times every limit; its answer comes all the same, and the
  // connection then serves on.
  client.Write(Request("GET", "/slow"));
  HttpResult slow = client.Read();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "done");
  client.Write(Request("GET", "/ok"));
  EXPECT_EQ(client.Read().body, "fine");
  // Then nothing more is asked: the kept-alive connection is closed.
  EXPECT_TRUE(client.Closed());
  // So is one that never asks anything.
  Client silent(server->port());
  EXPECT_TRUE(silent.Closed());
}

TEST_F(LimitsTest, AClientThatDoesNotReadItsAnswerIsCut) {
  Client client(StartShort().port());
  client.Write(Request("GET", "/big"));
  // Long enough for the handler to answer and the write to stall on the full socket buffers.
  std::this_thread::sleep_for(kShort * 8);
  EXPECT_LT(client.Drain(), kBigAnswer) << "the whole answer was still being written";
}

TEST_F(LimitsTest, BeyondTheConnectionCapNewOnesWaitUntilOthersEnd) {
  Start({.max_connections = 2});
  // Two clients in the middle of a request hold both places.
  const std::string half = "GET /ok HTTP/1.1\r\nHost: loc";
  Client a(server->port()), b(server->port());
  a.Write(half);
  b.Write(half);
  // A connection takes a place when its first bytes are seen: a and b must have theirs before c
  // arrives, or c's request could be seen first and take one (slow under the sanitizers).
  std::this_thread::sleep_for(milliseconds(300));
  Client c(server->port());
  c.Write(Request("GET", "/ok"));
  EXPECT_TRUE(c.QuietFor(milliseconds(500))) << "a third connection was served";
  a.Close();
  EXPECT_EQ(c.Read().body, "fine");
  b.Write("alhost\r\n\r\n");
  EXPECT_EQ(b.Read().body, "fine");
}

TEST_F(LimitsTest, AtTheConnectionCapTheConnectionIdleLongestMakesRoom) {
  Start({.max_connections = 2});
  Client a(server->port()), b(server->port());
  for (Client* idle : {&a, &b}) {
    idle->Write(Request("GET", "/ok"));
    EXPECT_EQ(idle->Read().body, "fine");
  }
  // Both now only wait for a next request, which keeps the connection alive but asks nothing.
  Client c(server->port());
  c.Write(Request("GET", "/ok"));
  EXPECT_EQ(c.Read().body, "fine");
  // a went idle first; b follows closely, so either may be the one closed.
  const milliseconds wait(2000);
  EXPECT_TRUE((a.QuietFor(wait) ? b : a).Closed());
}

TEST(ServerListen, NamesTheAddressWhenThePortIsTaken) {
  Router router;
  Server first(router);
  ASSERT_EQ(first.Listen("127.0.0.1", 0), std::nullopt);
  Server second(router);
  std::string err = second.Listen("127.0.0.1", first.port()).value_or("");
  EXPECT_NE(err.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << err;
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  // Worded as on Linux on every platform.
  EXPECT_TRUE(err.ends_with(": bind: Address already in use")) << err;
  EXPECT_EQ(first.Addresses(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(first.port())});
}

}  // namespace
}  // namespace outcrop
