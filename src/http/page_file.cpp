/*
 * Answers a request with a file from disk, honouring the conditional and range headers of HTTP.
 * ServeFile opens and reads the file, then decides in a fixed order: preconditions first (304 or
 * 412), then whether If-Range lets the Range stand, then the ranges themselves (416, 206 or the
 * whole file with 200). Dates are compared as whole seconds since 1970, with -1 standing for an
 * absent or unreadable one. The complete content is held in memory, and ranges are cut from that
 * copy.
 */
#include "http/page_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "util/paths.h"

namespace outcrop {
namespace {

struct ByteRange {
  long long start = 0;
  long long length = 0;
};

// Headers set so far are dropped, so an error does not carry those meant for another answer.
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
  // Taken from the last dot of the whole path and lowered below, so "a.min.JS" counts as ".js". A
  // dot in a folder name before a file without extension yields no known type and falls to the
  // default.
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
  // Eighteen digits stay below the limit of long long, about 9.2e18, so the sum below cannot
  // overflow. Signs and blanks are refused by the digit check.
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
    // Empty list items are skipped, so "bytes=" or "bytes=," gives an empty list and the whole
    // file is sent.
    if (part.empty()) continue;
    auto dash = part.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = TrimBlanks(part.substr(0, dash)), last = TrimBlanks(part.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      // No first number means the last n bytes: for a size of 1000, "-200" gives start 800 and
      // length 200, and "-2000" is cut to the whole file.
      auto n = ParseCount(last);
      if (!n) return std::nullopt;
      if (*n > size) *n = size;
      r.start = size - *n;
      r.length = size - r.start;
    } else {
      auto start = ParseCount(first);
      if (!start) return std::nullopt;
      if (*start >= size) {
        // A range starting past the end is only noted, since others in the list may still fit; a
        // malformed one rejects the whole header at once.
        no_overlap = true;
        continue;
      }
      r.start = *start;
      if (last.empty()) {
        r.length = size - r.start;
      } else {
        auto end = ParseCount(last);
        if (!end || *start > *end) return std::nullopt;
        // The end is inclusive and may exceed the file: "900-1999" of 1000 bytes becomes 900-999,
        // length 100.
        if (*end >= size) *end = size - 1;
        r.length = *end - r.start + 1;
      }
    }
    ranges.push_back(r);
  }
  // Refused only if nothing was left over: "2000-,0-9" on 1000 bytes still yields the first ten.
  if (no_overlap && ranges.empty()) return std::nullopt;
  return ranges;
}

enum class Precondition { kNone, kNotModified, kFailed };

// A non-empty If-Match hides If-Unmodified-Since, and a non-empty If-None-Match hides
// If-Modified-Since, so a date counts only without its tag header. The failing checks come before
// those for an unchanged file.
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
  // A listed tag cannot match a file that has none, so anything but "*" lets the request proceed,
  // without a look at the date.
  if (!if_none_match.empty()) {
    if (TrimBlanks(if_none_match) == "*")
      return get_or_head ? Precondition::kNotModified : Precondition::kFailed;
  } else if (get_or_head) {
    auto ims = ParseHttpDate(std::string(req.Get("If-Modified-Since")));
    // An unreadable date is -1 and is ignored. Equality counts as unchanged, because clients send
    // back the Last-Modified they were given.
    if (ims >= 0 && modified <= ims) return Precondition::kNotModified;
  }
  return Precondition::kNone;
}

// If-Range with a date keeps the Range only while the file is unchanged since that date.
bool RangeStillApplies(const Request& req, long long modified) {
  std::string_view if_range = req.Get("If-Range");
  if (if_range.empty()) return true;
  // The date must match exactly, not merely be later. An entity tag does not parse as a date, so
  // its -1 normally differs and the Range is dropped.
  return ParseHttpDate(std::string(if_range)) == modified;
}

void AnswerRanges(Context& c, std::string&& content, const std::vector<ByteRange>& ranges,
                  const std::string& type) {
  long long size = static_cast<long long>(content.size());
  c.res.status = 206;
  if (ranges.size() == 1) {
    const auto& r = ranges.front();
    // The header's end is inclusive: start 800 with length 200 is written as 800-999.
    c.res.Set("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
    c.res.Set("Content-Type", type);
    c.res.body = content.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.length));
    return;
  }
  // The boundary must not occur in the file's bytes; 128 random bits make that practically
  // impossible without searching the content.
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
  // By the calendar rather than the C library, whose UTC conversion on Windows refuses times
  // before 1970.
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_seconds t{std::chrono::seconds(seconds)};
  // Rounds down, not towards zero, so times before 1970 work: -1 falls on 31 December 1969 at
  // 23:59:59 instead of giving a negative time of day.
  sys_days day = floor<days>(t);
  year_month_day date(day);
  hh_mm_ss time(t - day);
  // Weekdays count from Sunday as 0, as kDays does; months count from 1, hence the subtraction.
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[weekday(day).c_encoding()],
                     static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

long long ParseHttpDate(const std::string& text) {
  if (text.empty()) return -1;
  // The preferred form, then the two obsolete forms a client may still send.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    // Each format gets a fresh stream and tm, as a failed attempt leaves characters consumed and
    // fields half filled. The classic locale keeps the day and month names English.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::tm tm{};
    in >> std::get_time(&tm, format);
    // Text left after the date rejects the format. fail() is asked first, since peek() at the end
    // of the stream may itself set the fail bit.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) continue;
    // Counted from the first of the month, so an out-of-range day rolls over as the C library's
    // conversions do.
    using namespace std::chrono;
    // "31 Feb 2023" becomes 1 February plus 30 days, which is 3 March.
    sys_days day =
        sys_days(year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) / 1) +
        days(tm.tm_mday - 1);
    return day.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL +
           tm.tm_sec;
  }
  return -1;
}

void ServeFile(Context& c, const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) {
    // Saved at once, because the file system calls below may overwrite errno.
    int err = errno;
    // Some systems refuse to open a folder as a file (as if access were denied); it is no page
    // file anywhere.
    std::error_code ec;
    if (std::filesystem::is_directory(FsPath(path), ec))
      return FileError(c, 500, "500 Internal Server Error");
    if (err == ENOENT || err == ENOTDIR) return FileError(c, 404, "404 page not found");
    if (err == EACCES || err == EPERM) return FileError(c, 403, "403 Forbidden");
    return FileError(c, 500, "500 Internal Server Error");
  }
  std::error_code ec;
  // Where opening a folder succeeds, it is caught here, along with devices and pipes.
  if (!std::filesystem::is_regular_file(FsPath(path), ec))
    return FileError(c, 500, "500 Internal Server Error");
  auto written = std::filesystem::last_write_time(FsPath(path), ec);
  if (ec) return FileError(c, 500, "500 Internal Server Error");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // HTTP dates have no fractions. A file changed at 10.7 s counts as 10, so a client returning
  // that date gets 304; with the fraction kept, the file would look newer.
  long long modified = std::chrono::floor<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(written).time_since_epoch())
                           .count();
  // Measured on the bytes actually read, so the ranges stay within content even if the file has
  // changed on disk.
  long long size = static_cast<long long>(content.size());
  std::string type = ContentTypeFor(path);

  c.res.written = true;
  // Set before the checks, so the 304, 412 and 416 answers carry it too.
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
  // Dropping the Range leaves an empty list below, which leads to the full file with 200.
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
  // Ranges adding up to more than the file are answered with the whole file: "0-599,400-999" of
  // 1000 bytes asks for 1200. This also bounds the content copied into a multipart body.
  if (!ranges->empty() && sum <= size) return AnswerRanges(c, std::move(content), *ranges, type);
  c.res.status = 200;
  c.res.Set("Content-Type", type);
  c.res.body = std::move(content);
}

}  // namespace outcrop
