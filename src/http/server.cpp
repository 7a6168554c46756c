#include "http/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>

#include "util/platform.h"

namespace outcrop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::thread thread;
  std::atomic<bool> done{false};
};

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

void WriteSimple(tcp::socket& socket, bhttp::status status, std::string_view body) {
  bhttp::response<bhttp::string_body> res{status, 11};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = std::string(body) + "\n";
  res.prepare_payload();
  beast::error_code ec;
  bhttp::write(socket, res, ec);
}

Request ToRequest(bhttp::request<bhttp::string_body>&& in, const tcp::socket& socket) {
  Request req;
  req.method = std::string(in.method_string());
  req.SetTarget(std::string(in.target()));
  req.version = in.version();
  for (const auto& f : in) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  req.body = std::move(in.body());
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (!ec) req.remote_ip = ep.address().to_string();
  return req;
}

bhttp::response<bhttp::string_body> ToBeast(Response&& res, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
  for (auto& h : res.headers) out.insert(h.name, h.value);
  bool no_body_status = res.status == 204 || res.status == 304 || res.status / 100 == 1;
  if (no_body_status) {
    out.erase(bhttp::field::content_length);
  } else if (!res.send_body) {
    if (out.find(bhttp::field::content_length) == out.end())
      out.content_length(res.body.size());
  } else {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  out.keep_alive(keep_alive);
  return out;
}

}  // namespace

struct Server::Impl {
  const Router& router;
  std::size_t body_limit;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> accept_threads;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::list<std::shared_ptr<Connection>> connections;

  Impl(const Router& r, std::size_t limit) : router(r), body_limit(limit) {}

  void ReapFinished() {
    std::lock_guard lock(mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void AcceptLoop(tcp::acceptor& acceptor) {
    while (!stopping) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (stopping) break;
      if (ec) continue;
      ReapFinished();
      auto conn = std::make_shared<Connection>(std::move(socket));
      std::lock_guard lock(mu);
      if (stopping) break;
      conn->thread = std::thread([this, conn] {
        Session(conn->socket);
        conn->done = true;
      });
      connections.push_back(conn);
    }
  }

  // One connection: read a request, answer it, and go on while the client keeps it alive.
  void Session(tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(body_limit);
      parser.header_limit(kHeaderLimit);
      beast::error_code ec;
      bhttp::read_header(socket, buffer, parser, ec);
      // Expectation values compare without regard to case.
      auto expect = parser.get()[bhttp::field::expect];
      if (!ec && EqualsIgnoreCase({expect.data(), expect.size()}, "100-continue")) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
        bhttp::write(socket, cont, ec);
      }
      if (!ec) bhttp::read(socket, buffer, parser, ec);
      if (ec == bhttp::error::body_limit) {
        WriteSimple(socket, bhttp::status::payload_too_large, "413 Request Entity Too Large");
        break;
      }
      if (ec == bhttp::error::header_limit) {
        WriteSimple(socket, bhttp::status::request_header_fields_too_large,
                    "431 Request Header Fields Too Large");
        break;
      }
      if (ec) {
        if (IsParseError(ec)) WriteSimple(socket, bhttp::status::bad_request, "400 Bad Request");
        break;
      }
      auto in = parser.release();
      bool keep_alive = in.keep_alive();
      unsigned version = in.version();
      Request req = ToRequest(std::move(in), socket);
      Response res;
      if (req.method == "HEAD") res.send_body = false;
      router.Dispatch(req, res);
      if (res.abandon) break;
      auto out = ToBeast(std::move(res), version, keep_alive);
      bhttp::write(socket, out, ec);
      if (ec || !keep_alive) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }
};

Server::Server(const Router& router, std::size_t body_limit)
    : impl_(std::make_unique<Impl>(router, body_limit)) {}

Server::~Server() { Stop(); }

std::string Server::Listen(const std::string& host, unsigned short port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                      std::to_string(port);
  if (ec) return "listen tcp " + where + ": " + ec.message();
  tcp::endpoint endpoint(address, port);
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
  const char* step = "socket";
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) {
    step = "bind";
    ReserveAddress(*acceptor);
    if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    acceptor->bind(endpoint, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return "listen tcp " + where + ": " + step + ": " + ec.message();
  impl_->acceptors.push_back(std::move(acceptor));
  return "";
}

std::vector<std::string> Server::Addresses() const {
  std::vector<std::string> out;
  for (const auto& a : impl_->acceptors) {
    beast::error_code ec;
    auto ep = a->local_endpoint(ec);
    std::string host = ep.address().to_string();
    if (ep.address().is_v6()) host = "[" + host + "]";
    out.push_back(host + ":" + std::to_string(ep.port()));
  }
  return out;
}

unsigned short Server::port() const {
  beast::error_code ec;
  return impl_->acceptors.empty() ? 0 : impl_->acceptors.front()->local_endpoint(ec).port();
}

void Server::Start() {
  for (auto& a : impl_->acceptors)
    impl_->accept_threads.emplace_back([this, acc = a.get()] { impl_->AcceptLoop(*acc); });
}

void Server::Serve() {
  Start();
  for (auto& t : impl_->accept_threads) t.join();
  impl_->accept_threads.clear();
}

void Server::Stop() {
  if (impl_->stopping.exchange(true)) return;
  for (auto& a : impl_->acceptors) InterruptAccept(*a);
  for (auto& t : impl_->accept_threads)
    if (t.joinable()) t.join();
  std::list<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(impl_->mu);
    open.swap(impl_->connections);
  }
  // shutdown() wakes a thread blocked in read() on the connection.
  for (auto& c : open) {
    beast::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  for (auto& c : open)
    if (c->thread.joinable()) c->thread.join();
}

}  // namespace outcrop
