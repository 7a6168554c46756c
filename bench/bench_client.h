// The benchmarks' HTTP client: one keep-alive connection to the program on loopback, each answer
// read into one reused buffer, so that the client's own page faults do not count against the
// server.
#pragma once

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>

namespace outcrop_bench {

class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  // Sends one POST and returns the status; the body is read in full into body() .
  int Post(const std::string& target, const std::string& json, std::string* body = nullptr) {
    return Send("POST", target, json, body);
  }
  int Send(const std::string& method, const std::string& target, const std::string& json,
           std::string* body = nullptr) {
    std::string request =
        method + " " + target +
        " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(json.size()) + "\r\n\r\n" + json;
    boost::asio::write(socket_, boost::asio::buffer(request));
    size_t header_end;
    while ((header_end = pending_.find("\r\n\r\n")) == std::string::npos) Fill();
    std::string head = pending_.substr(0, header_end);
    pending_.erase(0, header_end + 4);
    int status = std::stoi(head.substr(9, 3));
    size_t length = 0;
    for (std::string key : {"Content-Length: ", "content-length: "})
      if (auto at = head.find(key); at != std::string::npos)
        length = std::stoul(head.substr(at + key.size()));
    body_.resize(length);
    size_t have = std::min(length, pending_.size());
    std::copy_n(pending_.data(), have, body_.data());
    pending_.erase(0, have);
    if (have < length)
      boost::asio::read(socket_, boost::asio::buffer(body_.data() + have, length - have));
    if (body) *body = body_;
    return status;
  }
  const std::string& body() const { return body_; }

 private:
  void Fill() {
    char chunk[4096];
    size_t n = socket_.read_some(boost::asio::buffer(chunk));
    pending_.append(chunk, n);
  }
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_, body_;
};

}  // namespace outcrop_bench
