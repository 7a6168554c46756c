// The HTTP/1.1 service: accepts connections on the loopback interface and serves each on a
// thread of its own, keep-alive, one request after another, through the Router.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/router.h"

namespace outcrop {

constexpr std::size_t kBodyLimit = 64u << 20;

class Server {
 public:
  explicit Server(const Router& router, std::size_t body_limit = kBodyLimit);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on host:port (port 0 picks a free one). Returns the listener's error text,
  // which names the address, or "" on success. May be called once per interface.
  std::string Listen(const std::string& host, unsigned short port);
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
