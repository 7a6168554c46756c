// The HTTP/1.1 service: accepts connections on the loopback interface and serves each on a
// thread of its own, keep-alive, one request after another, through the Router.
//
// The connection model: every connection is accepted as soon as it arrives. Until its first byte
// comes, a new connection holds a socket and no thread: one waiter thread waits for the first
// bytes of all of them (up to max_waiting; at that cap the one waiting longest is closed, and one
// that sends nothing within the idle time too). A connection whose request has begun to arrive (or
// whose client closed it) gets a thread of its own, which serves it keep-alive, and waits on it for
// the next request. At most max_connections have threads: at that cap the connection idle longest
// (waiting for a next request, none of its bytes come in) is closed at once to make room, which a
// client meets as a kept-alive connection the server closed and answers by opening another. A
// connection whose request has begun to arrive never gives way; only when all max_connections are
// busy with requests does a ready newcomer wait for one to end. A connection that gives way in the
// instant its session reads a request's first bytes drops that request with it (the session
// checks, the closing side marks, with one atomic exchange: never both). So however many
// connections a client opens and leaves idle, a newcomer never waits behind them for a time limit
// to pass, and the service keeps at most max_connections connection threads and max_waiting
// waiting sockets.
//
// The threads of the running program, and what each may touch:
// - the main thread starts the browser, builds the routes, opens the listeners, and then only
//   waits in Serve() for the accept threads;
// - one accept thread per listener (127.0.0.1, ::1) takes connections and hands them to the waiter;
// - the waiter holds the new connections until their first byte (its list is its own) and then
//   starts their threads; with the housekeeper it shares the connection list, under the server's
//   own mutex;
// - the housekeeper closes finished connections and cuts those past their deadline (the list
//   again, and a socket's deadline, an atomic);
// - one connection thread per open connection reads its requests and runs the handlers: the
//   tuning state under its mutex, the batch state through its methods (each takes ans_lock for
//   a moment), the console through its writers (one write per line);
// - a batch run holds its request's connection thread for the whole run, and works through its
//   files two at a time (util/two_at_once), each file on a thread of its own that touches only
//   that file and its own result, while the effects others see keep the files' order;
// - the symbol worker turns a failed handler's call stack into text, for the connection thread
//   that waits on it;
// - the browser waiter reaps the launched browser process and touches nothing else;
// - the image library runs its own worker threads inside a step, over that step's pixels.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/router.h"

namespace outcrop {

// What one client may take of the service. The page on this machine never comes near any of
// these: they are there so that a stuck or hostile client cannot hold threads, memory or file
// handles for ever, while the page goes on being served.

// A 12 MP picture sent as base64 in a form is about 50 MiB.
constexpr std::size_t kBodyLimit = 64u << 20;
// From a request's first byte to its last, the whole phase and not each read, so that a client
// sending one byte at a time is cut too. The page's largest request takes well under a second
// over loopback; even the 64 MiB limit goes through in 30 s at 2 MiB/s.
constexpr std::chrono::milliseconds kRequestTime = std::chrono::seconds(30);
// Waiting for the next request on a kept-alive connection (and for the first on a new one).
// Browsers keep idle connections for about as long and open a new one when it is gone.
constexpr std::chrono::milliseconds kIdleTime = std::chrono::seconds(60);
// Writing one answer. The largest, a preview of a very large picture, is some tens of MiB and
// leaves in well under a second for a client that reads it.
constexpr std::chrono::milliseconds kWriteTime = std::chrono::seconds(60);
// Connections served at once; at the cap the connection idle longest is closed at once to make
// room for a newcomer, and only when all are busy with requests do further ones wait in the
// listen backlog (see the connection model above). A browser opens at most six per host name,
// and the page is reached by three; each connection holds a thread and a file handle, so 64
// stays far below the usual 1024 open files.
constexpr std::size_t kMaxConnections = 64;
// New connections waiting for their first byte, which hold a socket (a file handle) and no thread;
// at the cap the one waiting longest is closed. Far more than a browser opens, and with the
// connections served at once far below the usual 1024 open files.
constexpr std::size_t kMaxWaiting = 256;
// After a failed accept (out of file handles, say), the first and the longest pause before the
// next try: retrying at once would spin a core while nothing frees.
constexpr std::chrono::milliseconds kAcceptPauseFirst{10};
constexpr std::chrono::milliseconds kAcceptPauseMost{500};

// A handler's own time is not limited: a batch answers only when the whole folder is done.
// Tests shorten the limits through the server's constructor.
struct ServerLimits {
  std::size_t body_limit = kBodyLimit;
  std::chrono::milliseconds request_time = kRequestTime;
  std::chrono::milliseconds idle_time = kIdleTime;
  std::chrono::milliseconds write_time = kWriteTime;
  std::size_t max_connections = kMaxConnections;
  std::size_t max_waiting = kMaxWaiting;
};

class Server {
 public:
  explicit Server(const Router& router, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on host:port (port 0 picks a free one). Returns the listener's error text,
  // which names the address, or nullopt on success. May be called once per interface.
  [[nodiscard]] std::optional<std::string> Listen(const std::string& host, unsigned short port);
  // "127.0.0.1:8080" and the like, one per listener, in the order they were opened.
  std::vector<std::string> Addresses() const;
  unsigned short port() const;

  // Serves until Stop(); blocks the calling thread.
  void Serve();
  // Serves on background threads; for tests.
  void Start();
  // Stops accepting, ends every open connection and waits for their threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace outcrop
