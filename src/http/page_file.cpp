#include "http/page_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace outcrop {
namespace {

struct ByteRange {
  long long start = 0;
  long long length = 0;
};

void FileError(Context& c, int status, const char* text) {
  c.res.headers.clear();
  c.res.status = status;
  c.res.Set("Content-Type", "text/plain; charset=utf-8");
  c.res.Set("X-Content-Type-Options", "nosniff");
  c.res.body = std::string(text) + "\n";
  c.res.written = true;
}

std::string ContentTypeFor(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<long long> ParseCount(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// Parses a Range header against a file of that size. nullopt: not satisfiable or malformed
// (416); an empty list: no range applies.
std::optional<std::vector<ByteRange>> ParseRanges(std::string_view header, long long size) {
  std::vector<ByteRange> ranges;
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view part = TrimBlanks(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (part.empty()) continue;
    auto dash = part.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = TrimBlanks(part.substr(0, dash)), last = TrimBlanks(part.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      auto n = ParseCount(last);
      if (!n) return std::nullopt;
      if (*n > size) *n = size;
      r.start = size - *n;
      r.length = size - r.start;
    } else {
      auto start = ParseCount(first);
      if (!start) return std::nullopt;
      if (*start >= size) {
        no_overlap = true;
        continue;
      }
      r.start = *start;
      if (last.empty()) {
        r.length = size - r.start;
      } else {
        auto end = ParseCount(last);
        if (!end || *start > *end) return std::nullopt;
        if (*end >= size) *end = size - 1;
        r.length = *end - r.start + 1;
      }
    }
    ranges.push_back(r);
  }
  if (no_overlap && ranges.empty()) return std::nullopt;
  return ranges;
}

enum class Precondition { kNone, kNotModified, kFailed };

Precondition CheckPreconditions(const Request& req, long long modified) {
  std::string_view if_match = req.Get("If-Match");
  if (!if_match.empty()) {
    if (TrimBlanks(if_match) != "*") return Precondition::kFailed;  // the file has no entity tag
  } else if (auto ius = ParseHttpDate(std::string(req.Get("If-Unmodified-Since")));
             ius >= 0 && modified > ius) {
    return Precondition::kFailed;
  }
  bool get_or_head = req.method == "GET" || req.method == "HEAD";
  std::string_view if_none_match = req.Get("If-None-Match");
  if (!if_none_match.empty()) {
    if (TrimBlanks(if_none_match) == "*")
      return get_or_head ? Precondition::kNotModified : Precondition::kFailed;
  } else if (get_or_head) {
    auto ims = ParseHttpDate(std::string(req.Get("If-Modified-Since")));
    if (ims >= 0 && modified <= ims) return Precondition::kNotModified;
  }
  return Precondition::kNone;
}

// If-Range with a date keeps the Range only while the file is unchanged since that date.
bool RangeStillApplies(const Request& req, long long modified) {
  std::string_view if_range = req.Get("If-Range");
  if (if_range.empty()) return true;
  return ParseHttpDate(std::string(if_range)) == modified;
}

void AnswerRanges(Context& c, std::string&& content, const std::vector<ByteRange>& ranges,
                  const std::string& type) {
  long long size = static_cast<long long>(content.size());
  c.res.status = 206;
  if (ranges.size() == 1) {
    const auto& r = ranges.front();
    c.res.Set("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
    c.res.Set("Content-Type", type);
    c.res.body = content.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.length));
    return;
  }
  std::mt19937_64 rng(std::random_device{}());
  std::string boundary = fmt::format("{:016x}{:016x}", rng(), rng());
  std::string body;
  for (const auto& r : ranges) {
    body += fmt::format("\r\n--{}\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: {}\r\n\r\n",
                        boundary, r.start, r.start + r.length - 1, size, type);
    body.append(content, static_cast<size_t>(r.start), static_cast<size_t>(r.length));
  }
  body += "\r\n--" + boundary + "--\r\n";
  c.res.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  c.res.body = std::move(body);
}

}  // namespace

std::string FormatHttpDate(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return buf;
}

long long ParseHttpDate(const std::string& text) {
  if (text.empty()) return -1;
  // The preferred form, then the two obsolete forms a client may still send.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    if (end && *end == '\0') return static_cast<long long>(timegm(&tm));
  }
  return -1;
}

void ServeFile(Context& c, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return FileError(c, 404, "404 page not found");
    if (err == EACCES || err == EPERM) return FileError(c, 403, "403 Forbidden");
    return FileError(c, 500, "500 Internal Server Error");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return FileError(c, 500, "500 Internal Server Error");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long long modified = static_cast<long long>(st.st_mtime);
  long long size = static_cast<long long>(content.size());
  std::string type = ContentTypeFor(path);

  c.res.written = true;
  c.res.Set("Last-Modified", FormatHttpDate(modified));
  switch (CheckPreconditions(c.req, modified)) {
    case Precondition::kNotModified:
      c.res.status = 304;
      return;
    case Precondition::kFailed:
      c.res.status = 412;
      return;
    case Precondition::kNone:
      break;
  }
  c.res.Set("Accept-Ranges", "bytes");
  std::string_view range = RangeStillApplies(c.req, modified) ? c.req.Get("Range") : std::string_view();
  auto ranges = ParseRanges(range, size);
  if (!ranges) {
    c.res.status = 416;
    c.res.Set("Content-Range", fmt::format("bytes */{}", size));
    c.res.Set("Content-Type", "text/plain; charset=utf-8");
    c.res.body = "invalid range: failed to overlap\n";
    return;
  }
  long long sum = 0;
  for (const auto& r : *ranges) sum += r.length;
  if (!ranges->empty() && sum <= size) return AnswerRanges(c, std::move(content), *ranges, type);
  c.res.status = 200;
  c.res.Set("Content-Type", type);
  c.res.body = std::move(content);
}

}  // namespace outcrop
