#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/platform.h"

namespace outcrop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
using Parser = bhttp::request_parser<bhttp::string_body>;

constexpr std::size_t kHeaderLimit = 64 * 1024;
// How much the wait for a request takes in at once; the header reader goes on from there.
constexpr std::size_t kFirstRead = 4096;
// The housekeeper looks at the deadlines at least this often, so a cut comes at most this late.
constexpr std::chrono::milliseconds kHousekeepingTick{250};
constexpr Clock::rep kNone = 0;
// idle_since of a connection closed to make room while it waited for a request.
constexpr Clock::rep kGaveWay = -1;

Clock::rep Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// One client connection. Its socket is closed only when the connection is reaped, after its
// thread ended, so a handle the housekeeper interrupts is never one reused by a newer connection.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), handle(socket.native_handle()) {}

  // The session sets its current phase's deadline; the housekeeper reads it.
  void Arm(std::chrono::milliseconds limit) {
    idle_since = kNone;
    deadline = Ticks(Clock::now() + limit);
  }
  // The session takes up a request whose first bytes it has read; false when the connection gave
  // way first (GiveWay), and the request is then dropped with it.
  bool TakeUp(std::chrono::milliseconds limit) {
    Clock::rep since = idle_since;
    while (since != kGaveWay)
      if (idle_since.compare_exchange_weak(since, kNone)) {
        deadline = Ticks(Clock::now() + limit);
        return true;
      }
    return false;
  }
  // Marks a connection that waits for a request as closing, unless its session took a request up
  // in the meantime.
  bool GiveWay() {
    Clock::rep since = idle_since;
    return since != kNone && since != kGaveWay &&
           idle_since.compare_exchange_strong(since, kGaveWay);
  }
  void ArmIdle(std::chrono::milliseconds limit) {
    auto now = Clock::now();
    idle_since = Ticks(now);
    deadline = Ticks(now + limit);
  }
  // While the handler runs, however long.
  void Disarm() {
    idle_since = kNone;
    deadline = kNone;
  }

  tcp::socket socket;
  const tcp::socket::native_handle_type handle;
  std::thread thread;
  std::atomic<Clock::rep> deadline{kNone};
  std::atomic<Clock::rep> idle_since{kNone};  // waiting for a request since then, or kGaveWay
  bool done = false;                          // guarded by Server::Impl::mu
  bool cut = false;                           // guarded by Server::Impl::mu
  bool gave_way = false;                      // guarded by Server::Impl::mu
};

// A new connection waiting for its first byte: it holds a socket, and no thread yet.
struct Waiting {
  explicit Waiting(tcp::socket s) : socket(std::move(s)), since(Clock::now()) {}
  tcp::socket socket;
  Clock::time_point since;
  std::list<std::shared_ptr<Waiting>>::iterator place;
  bool listed = false;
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

// The answer to a request that could not be read whole; nothing for a client that went away.
void AnswerReadError(tcp::socket& socket, const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit)
    WriteSimple(socket, bhttp::status::payload_too_large, "413 Request Entity Too Large");
  else if (ec == bhttp::error::header_limit)
    WriteSimple(socket, bhttp::status::request_header_fields_too_large,
                "431 Request Header Fields Too Large");
  else if (IsParseError(ec))
    WriteSimple(socket, bhttp::status::bad_request, "400 Bad Request");
}

beast::error_code ReadRequest(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser) {
  beast::error_code ec;
  bhttp::read_header(socket, buffer, parser, ec);
  if (ec) return ec;
  // Expectation values compare without regard to case.
  auto expect = parser.get()[bhttp::field::expect];
  if (EqualsIgnoreCase({expect.data(), expect.size()}, "100-continue")) {
    bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
    bhttp::write(socket, cont, ec);
  }
  if (!ec) bhttp::read(socket, buffer, parser, ec);
  return ec;
}

Request ToRequest(bhttp::request<bhttp::string_body>&& in, const tcp::socket& socket) {
  Request req;
  req.method = std::string(in.method_string());
  req.SetTarget(std::string(in.target()));
  req.version = in.version();
  for (const auto& f : in)
    req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  req.body = std::move(in.body());
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (!ec) req.remote_ip = ep.address().to_string();
  auto local = socket.local_endpoint(ec);
  if (!ec) req.local_port = local.port();
  return req;
}

bool AsksToClose(const Response& res) {
  return std::any_of(res.headers.begin(), res.headers.end(), [](const Header& h) {
    return EqualsIgnoreCase(h.name, "Connection") && EqualsIgnoreCase(h.value, "close");
  });
}

bhttp::response<bhttp::string_body> ToBeast(Response&& res, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
  for (auto& h : res.headers) out.insert(h.name, h.value);
  bool no_body_status = res.status == 204 || res.status == 304 || res.status / 100 == 1;
  if (no_body_status) {
    out.erase(bhttp::field::content_length);
  } else if (!res.send_body) {
    if (out.find(bhttp::field::content_length) == out.end()) out.content_length(res.body.size());
  } else {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  out.keep_alive(keep_alive);
  return out;
}

// An answer as bytes on their way out. The handler chain sends all but the last byte (see
// ServeOne); the rest follows once the chain is done.
struct Outgoing {
  std::string head, body;
  bool keep_alive = false;
  std::size_t sent = 0;  // bytes of head and body already written

  std::array<asio::const_buffer, 2> All() const { return {asio::buffer(head), asio::buffer(body)}; }
  std::size_t Size() const { return head.size() + body.size(); }
};

Outgoing Serialize(Response&& res, unsigned version, bool keep_alive) {
  Outgoing out;
  out.keep_alive = keep_alive && !AsksToClose(res);
  auto message = ToBeast(std::move(res), version, out.keep_alive);
  std::ostringstream head;
  head << message.base();
  out.head = std::move(head).str();
  out.body = std::move(message.body());
  return out;
}

// The error as the failure recovery sees it: where, and the system's own words. The peer's
// address is left out: a connection that was reset no longer has one.
std::string WriteFailure(const tcp::socket& socket, const beast::error_code& ec) {
  beast::error_code ignored;
  std::ostringstream text;
  text << "write tcp " << socket.local_endpoint(ignored) << ": " << SocketErrorText(ec);
  return std::move(text).str();
}

std::chrono::milliseconds Tick(const ServerLimits& limits) {
  auto shortest = std::min({limits.request_time, limits.idle_time, limits.write_time});
  return std::clamp(shortest / 4, std::chrono::milliseconds(1), kHousekeepingTick);
}

}  // namespace

struct Server::Impl {
  const Router& router;
  const ServerLimits limits;
  const std::chrono::milliseconds tick;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_io{io.get_executor()};
  asio::steady_timer sweep{io};
  std::thread waiter;  // runs io: the new connections' waits for their first byte
  std::list<std::shared_ptr<Waiting>> waiting;  // only the waiter touches it, oldest first
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> accept_threads;
  std::thread housekeeper;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable changed;                     // a session ended, or the server stops
  std::list<std::shared_ptr<Connection>> connections;  // guarded by mu
  std::size_t active = 0;  // guarded by mu: connections whose session has not ended
  std::size_t giving_way = 0;  // guarded by mu: of those, the ones closed to make room

  Impl(const Router& r, ServerLimits l) : router(r), limits(l), tick(Tick(l)) {}

  void Wake() {
    { std::lock_guard lock(mu); }
    changed.notify_all();
  }

  // One thread for the whole service: cuts the connections whose deadline passed and closes
  // the finished ones, so that handles come free without waiting for the next accept.
  void Housekeep() {
    std::unique_lock lock(mu);
    while (!stopping) {
      changed.wait_for(lock, tick);
      ReapFinished();
      CutOverdue(Ticks(Clock::now()));
    }
  }

  void ReapFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Cut(Connection& c) {
    c.cut = true;
    InterruptSocket(c.handle);
  }

  void CutOverdue(Clock::rep now) {
    for (auto& c : connections) {
      Clock::rep deadline = c->deadline;
      if (!c->done && !c->cut && deadline != kNone && deadline <= now) Cut(*c);
    }
  }

  // A connection whose request has arrived but is not read yet is not idle.
  static bool BytesWaiting(Connection& c) {
    beast::error_code ec;
    return c.socket.available(ec) > 0 || ec;
  }

  // A connection that only waits for a request may be closed at any time (clients open a new
  // one), so the one idle longest gives way to a client waiting for a place. One whose request
  // has arrived but is not read yet is not idle. False when every connection is busy.
  bool CutLongestIdle() {
    std::vector<std::pair<Clock::rep, Connection*>> idle;
    for (auto& c : connections) {
      Clock::rep s = c->idle_since;
      if (!c->done && !c->cut && s != kNone && s != kGaveWay) idle.emplace_back(s, c.get());
    }
    std::sort(idle.begin(), idle.end());
    for (auto& [since, c] : idle) {
      if (BytesWaiting(*c) || !c->GiveWay()) continue;
      Cut(*c);
      c->gave_way = true;
      ++giving_way;
      return true;
    }
    return false;
  }

  // Called with a connection accepted and waiting. An idle connection gives way at once, so a
  // newcomer never waits behind connections that ask nothing; only when every place is busy with
  // a request does it wait, and the ones behind it in the backlog.
  void WaitForSlot() {
    // A connection that gives way ends within moments (its blocked read fails at once); the
    // newcomer does not wait for that, so the threads can briefly exceed the cap by those.
    std::unique_lock lock(mu);
    while (!stopping && active - giving_way >= limits.max_connections && !CutLongestIdle())
      changed.wait_for(lock, tick);
  }

  void Pause(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mu);
    changed.wait_for(lock, how_long, [this] { return stopping.load(); });
  }

  void AcceptLoop(tcp::acceptor& acceptor) {
    auto pause = kAcceptPauseFirst;
    while (!stopping) {
      if (AcceptOne(acceptor)) {
        pause = kAcceptPauseFirst;
        continue;
      }
      if (stopping) break;
      // Out of file handles, memory or threads: what frees them is other connections ending.
      Pause(pause);
      pause = std::min(pause * 2, kAcceptPauseMost);
    }
  }

  // False when no connection could be taken. Asio allocates as it registers an accepted socket,
  // so running out of memory shows here as an exception; the socket is then closed with it.
  bool AcceptOne(tcp::acceptor& acceptor) {
    try {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return false;
      auto w = std::make_shared<Waiting>(std::move(socket));
      asio::post(io, [this, w] { AddWaiting(w); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // On the waiter: the new connection waits for its first byte without a thread. At the cap the
  // one waiting longest is closed to make room; a client that opened it and sent nothing opens
  // another when it has something to ask.
  void AddWaiting(const std::shared_ptr<Waiting>& w) {
    waiting.push_back(w);
    w->place = std::prev(waiting.end());
    w->listed = true;
    if (waiting.size() > limits.max_waiting) Unlist(*waiting.front());
    w->socket.async_wait(tcp::socket::wait_read, [this, w](const beast::error_code& ec) {
      if (!w->listed) return;  // closed meanwhile; the socket goes with w
      tcp::socket socket = std::move(w->socket);
      Unlist(*w);
      if (!ec && !stopping) Hand(std::move(socket));
    });
  }

  // Takes w off the waiting list; its socket is closed unless it was moved out first.
  void Unlist(Waiting& w) {
    w.listed = false;
    beast::error_code ignored;
    w.socket.close(ignored);
    waiting.erase(w.place);
  }

  // A request has begun to arrive (or the client has closed): the connection gets its thread.
  void Hand(tcp::socket socket) {
    try {
      WaitForSlot();
      if (!stopping) Spawn(std::move(socket));
    } catch (const std::exception&) {
      // no memory for the connection's record: it is closed with its socket
    }
  }

  // On the waiter, every tick: a connection that sent nothing within the idle time is closed.
  void SweepWaiting() {
    auto oldest = Clock::now() - limits.idle_time;
    while (!waiting.empty() && waiting.front()->since <= oldest) Unlist(*waiting.front());
    sweep.expires_after(tick);
    sweep.async_wait([this](const beast::error_code& ec) {
      if (!ec) SweepWaiting();
    });
  }

  void RunWaiter() {
    SweepWaiting();
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception&) {
        // a handler ran out of memory: its connection is dropped, the waiter goes on
      }
    }
  }

  // False when no thread could be made for the connection (std::system_error), or no memory for
  // its record (std::bad_alloc); it is closed, the service goes on.
  bool Spawn(tcp::socket socket) {
    auto conn = std::make_shared<Connection>(std::move(socket));
    std::lock_guard lock(mu);
    if (stopping) return true;
    connections.push_back(conn);
    try {
      conn->thread = std::thread([this, conn] {
        Session(*conn);
        Finish(*conn);
      });
    } catch (const std::exception&) {
      connections.pop_back();
      return false;
    }
    ++active;
    return true;
  }

  void Finish(Connection& conn) {
    {
      std::lock_guard lock(mu);
      conn.done = true;
      --active;
      if (conn.gave_way) --giving_way;
    }
    changed.notify_all();
  }

  // One connection: wait for a request, read it, answer it, and go on while the client keeps
  // the connection alive.
  // Running out of memory on the way (a buffer, the router's answer) ends this connection only.
  void Session(Connection& conn) {
    try {
      // An answer's last byte goes apart from the rest (see ServeOne); held back until the rest
      // is acknowledged, it would wait for the client's delayed acknowledgement.
      beast::error_code ignored;
      conn.socket.set_option(tcp::no_delay(true), ignored);
      beast::flat_buffer buffer;
      // The waiter handed the connection over once its first bytes were there: the first request
      // has begun, and the connection is not idle while its thread starts.
      bool first = true;
      while (AwaitRequest(conn, buffer, first) && ServeOne(conn, buffer)) first = false;
    } catch (const std::exception&) {
    }
    conn.Disarm();
    beast::error_code ignored;
    conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // The idle phase lasts until the request's first byte (a pipelined request is there already,
  // and the first request's bytes were there when the connection was handed over); the request's
  // own time starts with it.
  bool AwaitRequest(Connection& conn, beast::flat_buffer& buffer, bool first) {
    if (first) conn.Arm(limits.request_time);
    if (buffer.size() == 0) {
      if (!first) conn.ArmIdle(limits.idle_time);
      beast::error_code ec;
      buffer.commit(conn.socket.read_some(buffer.prepare(kFirstRead), ec));
      if (ec) return false;
    }
    return conn.TakeUp(limits.request_time);
  }

  // Reads and answers one request; false when the connection is to end.
  //
  // The answer is written from inside the handler chain (the failure recovery calls write_now),
  // so that a client gone mid-answer is a failure the chain notes and the request logger reports
  // after its line. All but the last byte go then; the last follows once the chain has returned,
  // so the request's log line is on the console before a client can hold the whole answer.
  // Answers made outside a chain with the recovery (a refusal, a redirect, a failed handler's
  // 500) are written here whole.
  bool ServeOne(Connection& conn, beast::flat_buffer& buffer) {
    Parser parser;
    parser.body_limit(limits.body_limit);
    parser.header_limit(kHeaderLimit);
    if (beast::error_code ec = ReadRequest(conn.socket, buffer, parser)) {
      conn.Arm(limits.write_time);
      AnswerReadError(conn.socket, ec);
      return false;
    }
    conn.Disarm();
    auto in = parser.release();
    bool keep_alive = in.keep_alive();
    unsigned version = in.version();
    Request req = ToRequest(std::move(in), conn.socket);
    Response res;
    if (req.method == "HEAD") res.send_body = false;
    std::optional<Outgoing> out;
    res.write_now = [&](Response& r) {
      out = Serialize(std::move(r), version, keep_alive);
      WriteEarly(conn, *out, r);
    };
    router.Dispatch(req, res);
    if (res.abandon) return false;
    if (!out) out = Serialize(std::move(res), version, keep_alive);
    conn.Arm(limits.write_time);
    beast::buffers_suffix rest(out->All());
    rest.consume(out->sent);
    beast::error_code ec;
    asio::write(conn.socket, rest, ec);
    return !ec && out->keep_alive;
  }

  // Writes all of out but its last byte. A failure abandons the answer, and unless the
  // housekeeper cut the connection (a client that does not read), it is thrown for the recovery.
  void WriteEarly(Connection& conn, Outgoing& out, Response& res) {
    conn.Arm(limits.write_time);
    beast::error_code ec;
    out.sent = asio::write(conn.socket, beast::buffers_prefix(out.Size() - 1, out.All()), ec);
    if (!ec) return;
    res.abandon = true;
    if (!WasCut(conn)) throw std::runtime_error(WriteFailure(conn.socket, ec));
  }

  bool WasCut(const Connection& conn) {
    std::lock_guard lock(mu);
    return conn.cut;
  }
};

Server::Server(const Router& router, ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, limits)) {}

Server::~Server() { Stop(); }

std::optional<std::string> Server::Listen(const std::string& host, unsigned short port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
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
  if (ec) return "listen tcp " + where + ": " + step + ": " + SocketErrorText(ec);
  impl_->acceptors.push_back(std::move(acceptor));
  return std::nullopt;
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
  impl_->housekeeper = std::thread([this] { impl_->Housekeep(); });
  impl_->waiter = std::thread([this] { impl_->RunWaiter(); });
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
  impl_->Wake();
  for (auto& t : impl_->accept_threads)
    if (t.joinable()) t.join();
  if (impl_->housekeeper.joinable()) impl_->housekeeper.join();
  impl_->io.stop();
  if (impl_->waiter.joinable()) impl_->waiter.join();
  impl_->waiting.clear();
  std::list<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(impl_->mu);
    open.swap(impl_->connections);
    for (auto& c : open)
      if (!c->done) InterruptSocket(c->handle);
  }
  for (auto& c : open)
    if (c->thread.joinable()) c->thread.join();
}

}  // namespace outcrop
