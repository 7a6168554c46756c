/*
 * Gives tests an HTTP client, a server in the same process and files with chosen headers. Http and
 * HttpConnection both send through Exchange, the first on a new connection each time, the second
 * on a socket and read buffer it keeps; RawExchange skips HTTP parsing altogether. Network
 * failures in the parsed clients surface as exceptions. TempWorkDir and FileSizeLimit change state
 * of the whole process and put it back in their destructors, so objects of the same type must be
 * nested.
 */
#include "support/test_http.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <random>
#include <stdexcept>

#include "http/json_text.h"
#include "support/platform.h"

namespace outcrop::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (EqualsIgnoreCase(n, name)) return v;
  return "";
}

// Tells a missing header from one sent with an empty value; Header returns "" for both.
bool HttpResult::HasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (EqualsIgnoreCase(h.first, name)) return true;
  return false;
}

namespace {

// Writes one request on the socket and reads its answer (for HEAD, without a body); keep_alive
// tells whether the server keeps the connection open afterwards.
HttpResult Exchange(tcp::socket& socket, beast::flat_buffer& buffer, const std::string& method,
                    const std::string& target, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    bool* keep_alive = nullptr) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(bhttp::field::host, "localhost");
  for (const auto& [n, v] : headers) req.insert(n, v);
  req.body() = body;
  // An empty POST or PUT still needs its Content-Length of 0, while a GET without a body goes out
  // with no length at all.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  bhttp::write(socket, req);
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(1ull << 32);
  // A HEAD answer may state a Content-Length with no body after it; without skip the read would
  // wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  bhttp::read(socket, buffer, parser);
  auto res = parser.release();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res)
    out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  if (keep_alive) *keep_alive = res.keep_alive();
  return out;
}

tcp::socket Connected(asio::io_context& io, unsigned short port) {
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

}  // namespace

HttpResult Http(unsigned short port, const std::string& method, const std::string& target,
                const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers) {
  asio::io_context io;
  tcp::socket socket = Connected(io, port);
  beast::flat_buffer buffer;
  HttpResult out = Exchange(socket, buffer, method, target, body, headers);
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

// The socket refers to io, so io is declared first and destroyed last. An empty optional means
// that the next Send has to connect.
struct HttpConnection::Socket {
  asio::io_context io;
  std::optional<tcp::socket> socket;
  beast::flat_buffer buffer;
};

HttpConnection::HttpConnection(unsigned short port)
    : port_(port), socket_(std::make_unique<Socket>()) {}

HttpConnection::~HttpConnection() = default;

HttpResult HttpConnection::Send(const std::string& method, const std::string& target,
                                const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  auto& s = *socket_;
  // Two attempts at most: any failure drops the connection and the request is sent again on a new
  // one, so it may reach the server twice. A second failure goes to the caller.
  for (int attempt = 0;; ++attempt) {
    try {
      if (!s.socket) {
        s.socket.emplace(Connected(s.io, port_));
        // Bytes left over from the old connection would be parsed as the start of the next answer.
        s.buffer.clear();
      }
      bool keep_alive = false;
      HttpResult out = Exchange(*s.socket, s.buffer, method, target, body, headers, &keep_alive);
      if (!keep_alive) s.socket.reset();
      return out;
    } catch (const std::exception&) {
      s.socket.reset();
      if (attempt > 0) throw;
    }
  }
}

// The time-out applies to each read, not to the whole exchange. The end, an error and a time-out
// all stop the loop alike, and what arrived before is returned.
std::string RawExchange(unsigned short port, const std::string& bytes, int timeout_ms) {
  asio::io_context io;
  tcp::socket socket = Connected(io, port);
  SetReceiveTimeout(socket, timeout_ms);
  asio::write(socket, asio::buffer(bytes));
  std::string out;
  char buf[4096];
  for (;;) {
    long n = ReceiveOnce(socket, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Port 0 lets the system pick a free port, which port() then reports. The routes are in place
// before the server starts, and a failed Listen becomes an exception because a constructor has no
// result to return.
TestServer::TestServer(std::string page_dir) : state_(std::move(page_dir)), server_(router_) {
  BuildRoutes(router_, state_);
  if (auto err = server_.Listen("127.0.0.1", 0)) throw std::runtime_error(*err);
  server_.Start();
}

TestServer::~TestServer() { server_.Stop(); }

HttpResult TestServer::Post(const std::string& target, const std::string& body,
                            const std::string& content_type) {
  return Http(port(), "POST", target, body, {{"Content-Type", content_type}});
}

TempWorkDir::TempWorkDir() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("outcrop-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

TempWorkDir::~TempWorkDir() {
  std::error_code ec;
  // The process leaves the folder before it is removed, and the owner's rights come back in case a
  // test took them away. Errors go to ec, as a destructor must not throw.
  std::filesystem::current_path(previous_, ec);
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Only dir needs JSON quoting. With the defaults, dir "a" gives
// {"dir":"a","threshold":{"thresh":127,"maxvalue":255,"threshold_type":0},"contour_index":0}.
std::string BatchBody(const std::string& dir, int thresh, int maxvalue, int type, int rank) {
  return "{\"dir\":" + JsonString(dir) + ",\"threshold\":{\"thresh\":" + std::to_string(thresh) +
         ",\"maxvalue\":" + std::to_string(maxvalue) +
         ",\"threshold_type\":" + std::to_string(type) +
         "},\"contour_index\":" + std::to_string(rank) + "}";
}

std::string OversizedBmpHeader() {
  std::string bmp = "BM";
  // Appends the lowest byte first, as BMP wants: 40000 is 0x9c40, so four bytes come out as 40 9c
  // 00 00.
  auto put = [&bmp](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(54, 4), put(0, 4), put(54, 4);         // file size, reserved, pixel data offset
  put(40, 4), put(40000, 4), put(40000, 4);  // info header size, width, height
  put(1, 2), put(24, 2);                     // planes, bits per pixel
  // These 24 bytes complete the header: 2 + 12 + 12 + 4 + 24 = 54, the pixel data offset given
  // above.
  for (int i = 0; i < 6; ++i) put(0, 4);     // no compression, sizes, resolution, palette
  return bmp;
}

namespace {

std::string Encoded(const char* ext) {
  std::vector<uchar> bytes;
  cv::imencode(ext, cv::Mat(5, 7, CV_8UC3, cv::Scalar(10, 200, 30)), bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Overwrites bytes in place, highest first: 300 in two bytes becomes 01 2c. The string must
// already reach at + bytes.
void PutBigEndian(std::string& s, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

std::string PngClaiming(uint32_t width, uint32_t height) {
  std::string png = Encoded(".png");
  // The width follows the 8-byte signature, the chunk length and the chunk type, 8 + 4 + 4 = 16.
  PutBigEndian(png, 16, width, 4);  // IHDR
  PutBigEndian(png, 20, height, 4);
  return png;
}

std::string JpegClaiming(uint32_t width, uint32_t height) {
  std::string jpeg = Encoded(".jpg");
  // Skips the two marker bytes; length (2) and precision (1) put the height at + 3 and the width
  // at + 5, the reverse of PNG's order. Each has two bytes, so 65535 is the largest size that
  // fits.
  size_t sof = jpeg.find("\xff\xc0") + 2;  // length, precision, height, width
  PutBigEndian(jpeg, sof + 3, height, 2);
  PutBigEndian(jpeg, sof + 5, width, 2);
  return jpeg;
}

#ifndef _WIN32
// The signal is ignored first, because by default SIGXFSZ ends the process at the first write past
// the limit. Only the soft limit changes, so the destructor can raise it again without special
// rights.
FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  previous_cur_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previous_cur_;
  // The limit goes back before the signal handler, so no write meets the low limit with the old
  // handler in force.
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_signal_);
}
#endif

}  // namespace outcrop::testing
