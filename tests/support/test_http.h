// Test support: a real server on an ephemeral loopback port over a fresh AppState, a small
// blocking HTTP client, a temporary working directory, and bodies and files that tests share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/routes.h"
#include "http/router.h"
#include "http/server.h"

namespace outcrop::testing {

struct HttpResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First header of that name (case-insensitive), "" if none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// Sends one request on a new connection and reads the answer (for HEAD, without a body).
HttpResult Http(unsigned short port, const std::string& method, const std::string& target,
                const std::string& body = "",
                const std::vector<std::pair<std::string, std::string>>& headers = {});

// One client connection kept open across requests while the server keeps it open; a connection
// the server closed between two requests is opened again, once.
class HttpConnection {
 public:
  explicit HttpConnection(unsigned short port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  HttpResult Send(const std::string& method, const std::string& target,
                  const std::string& body = "",
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  struct Socket;
  unsigned short port_;
  std::unique_ptr<Socket> socket_;
};

// Sends raw bytes on a new connection and returns everything the server sends back until it closes
// (or until timeout_ms passes without data).
std::string RawExchange(unsigned short port, const std::string& bytes, int timeout_ms = 2000);

class TestServer {
 public:
  // page_dir: the folder the page and the demo picture are read from ("": the working directory).
  explicit TestServer(std::string page_dir = "");
  ~TestServer();
  unsigned short port() const { return server_.port(); }
  AppState& state() { return state_; }
  HttpResult Post(const std::string& target, const std::string& body = "",
                  const std::string& content_type = "application/json");

 private:
  AppState state_;
  Router router_;
  Server server_;
};

// A fresh directory that is the working directory while the object lives.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

// Bodies for the steps and the batch: the binary threshold at 127 of 255, and a batch over dir.
inline constexpr char kThreshold127[] =
    R"({"threshold":{"thresh":127,"maxvalue":255,"threshold_type":0}})";
std::string BatchBody(const std::string& dir, int thresh = 127, int maxvalue = 255, int type = 0,
                      int rank = 0);

// The 54-byte header of a BMP file claiming 40000 x 40000 pixels and holding none: OpenCV's reader
// refuses it by throwing rather than by returning no image.
std::string OversizedBmpHeader();

// Small real pictures whose headers claim width x height pixels.
std::string PngClaiming(uint32_t width, uint32_t height);
std::string JpegClaiming(uint32_t width, uint32_t height);

#ifndef _WIN32
// While it lives, files of this process cannot grow past a number of bytes: writes fail part-way
// as on a full disk (EFBIG, the signal ignored), whoever runs the test. Windows has no such limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();

 private:
  unsigned long previous_cur_ = 0;
  void (*previous_signal_)(int) = nullptr;
};
#endif

}  // namespace outcrop::testing
