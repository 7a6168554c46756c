/*
 * Pins the exact text of the access log, from durations and colours up to whole lines, mostly
 * through tables of input and expected output. Entry supplies a fixed request that the line tests
 * alter field by field, and WithHeaders a request with a known peer address. Expected strings
 * spell the micro sign as its two UTF-8 bytes, so they do not depend on the source file's
 * encoding.
 */
#include "http/access_log.h"

#include <gtest/gtest.h>

#include <ctime>

namespace outcrop {
namespace {

using std::chrono::nanoseconds;

// The values sit on both sides of each change of unit, such as 999999 and 1000000 ns. Hours are
// the largest unit, so 90061 s reads 25h1m1s rather than a day and an hour.
TEST(DurationText, UnitsAndExactFractions) {
  struct Case {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\xc2\xb5s"},
      {512300, "512.3\xc2\xb5s"},
      {999999, "999.999\xc2\xb5s"},
      {1000000, "1ms"},
      {1530800, "1.5308ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {2000143000, "2.000143s"},
      {60000000000, "1m0s"},
      {3600000000000, "1h0m0s"},
      {3723500000000, "1h2m3.5s"},
      {90061000000001, "25h1m1.000000001s"},
      {-1530800, "-1.5308ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(nanoseconds(c.ns)), c.want) << c.ns;
  // The smallest value has no positive counterpart in 64 signed bits, so negating it as a signed
  // number would overflow.
  EXPECT_EQ(DurationText(nanoseconds::min()), "-2562047h47m16.854775808s");
}

TEST(LatencyText, PastOneMinuteCutToWholeSeconds) {
  struct Case {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {65900000000, "1m5s"},
      {59999999999, "59.999999999s"},
      {60000000000, "1m0s"},
      {60500000000, "1m0s"},
      {3723500000000, "1h2m3s"},
      {1530800, "1.5308ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(LatencyText(nanoseconds(c.ns)), c.want) << c.ns;
}

Request WithHeaders(std::vector<Header> headers) {
  Request req;
  // No header in the cases below carries this address, so getting it back means that the headers
  // were passed over.
  req.remote_ip = "10.1.2.3";
  req.headers = std::move(headers);
  return req;
}

// A single bad entry discards its whole header, even when the first entry is a proper address. The
// last case lists X-Real-IP first to show that precedence comes from the lookup order, not from
// the order of the headers.
TEST(ClientIP, ForwardingHeadersOnlyWhenEveryEntryIsAnAddress) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    const char* want;
  } cases[] = {
      {"no headers", {}, "10.1.2.3"},
      {"forwarded, first entry as written",
       {{"X-Forwarded-For", " 203.0.113.7 , 2001:db8::1,198.51.100.2"}},
       "203.0.113.7"},
      {"header name in any case", {{"x-forwarded-for", "::ffff:1.2.3.4"}}, "::ffff:1.2.3.4"},
      {"non-address entry: falls to real ip",
       {{"X-Forwarded-For", "203.0.113.7, unknown"}, {"X-Real-IP", "198.51.100.9"}},
       "198.51.100.9"},
      {"non-address entry: falls to peer", {{"X-Forwarded-For", "example.com"}}, "10.1.2.3"},
      {"empty entry", {{"X-Forwarded-For", "203.0.113.7,"}}, "10.1.2.3"},
      {"with a port", {{"X-Real-IP", "203.0.113.7:80"}}, "10.1.2.3"},
      {"leading zeros", {{"X-Real-IP", "010.0.0.1"}}, "10.1.2.3"},
      {"zone", {{"X-Real-IP", "fe80::1%eth0"}}, "10.1.2.3"},
      {"both bad", {{"X-Forwarded-For", "x"}, {"X-Real-IP", "y"}}, "10.1.2.3"},
      {"forwarded wins over real ip",
       {{"X-Real-IP", "198.51.100.9"}, {"X-Forwarded-For", "203.0.113.7"}},
       "203.0.113.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientIP(WithHeaders(c.headers)), c.want) << c.name;
}

// Checks the edges of the ranges: 199 and 600 share the colour of 500. Methods match by exact
// case, so "get" gets the plain reset like an unknown method.
TEST(Colors, ByStatusAndMethod) {
  struct StatusCase {
    int status;
    const char* want;
  } statuses[] = {{200, "\033[97;42m"}, {299, "\033[97;42m"}, {301, "\033[90;47m"},
                  {404, "\033[90;43m"}, {499, "\033[90;43m"}, {500, "\033[97;41m"},
                  {199, "\033[97;41m"}, {600, "\033[97;41m"}};
  for (const auto& c : statuses) EXPECT_EQ(StatusColor(c.status), c.want) << c.status;
  struct MethodCase {
    const char* method;
    const char* want;
  } methods[] = {{"GET", "\033[97;44m"},     {"POST", "\033[97;46m"},  {"PUT", "\033[90;43m"},
                 {"DELETE", "\033[97;41m"},  {"PATCH", "\033[97;42m"}, {"HEAD", "\033[97;45m"},
                 {"OPTIONS", "\033[90;47m"}, {"get", "\033[0m"},       {"TRACE", "\033[0m"}};
  for (const auto& c : methods) EXPECT_EQ(MethodColor(c.method), c.want) << c.method;
}

TEST(WantsColor, OnlyOnATerminalThatIsNotDumb) {
  EXPECT_TRUE(WantsColor(true, "xterm-256color"));
  EXPECT_TRUE(WantsColor(true, nullptr));
  EXPECT_FALSE(WantsColor(true, "dumb"));
  EXPECT_FALSE(WantsColor(false, "xterm"));
}

std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime work out whether daylight saving applies. As the log prints local time, the
  // expected text then holds in any time zone.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

AccessEntry Entry() {
  AccessEntry e;
  // The extra 700 ms must be dropped, not rounded: the line still shows second 09.
  e.finished = LocalTime(2024, 3, 5, 7, 8, 9) + std::chrono::milliseconds(700);
  e.status = 200;
  e.latency = nanoseconds(1530800);
  e.client_ip = "127.0.0.1";
  e.method = "POST";
  e.path = "/picture";
  e.query = "a=1";
  return e;
}

TEST(AccessLine, PlainForm) {
  EXPECT_EQ(AccessLine(Entry(), false),
            "[OUTCROP] 2024/03/05 - 07:08:09 | 200 |      1.5308ms |       127.0.0.1 | POST    "
            " \"/picture?a=1\"\n");
  AccessEntry e = Entry();
  e.status = 404;
  e.latency = nanoseconds(512300);
  e.client_ip = "2001:db8::1";
  e.method = "PROPFIND";
  e.query = "";
  e.path = "/x\"\n";
  // The micro sign takes two bytes but one column, so "512.3µs" gets six blanks to reach 13.
  // PROPFIND is longer than its 7 columns and is printed whole, and the empty query leaves no "?".
  EXPECT_EQ(AccessLine(e, false),
            "[OUTCROP] 2024/03/05 - 07:08:09 | 404 |       512.3\xc2\xb5s |     2001:db8::1 | "
            "PROPFIND  \"/x\\\"\\n\"\n");
}

TEST(AccessLine, ColouredFormAndAttachedErrors) {
  AccessEntry e = Entry();
  e.errors = {"write: broken pipe", "second"};
  // The blanks around the status and method lie inside the coloured part, and each reset comes
  // before the next separator or the target, so neither takes on the colour.
  EXPECT_EQ(AccessLine(e, true),
            "[OUTCROP] 2024/03/05 - 07:08:09 |\033[97;42m 200 \033[0m|      1.5308ms |       "
            "127.0.0.1 |\033[97;46m POST    \033[0m \"/picture?a=1\"\n"
            "Error #01: write: broken pipe\nError #02: second\n");
}

}  // namespace
}  // namespace outcrop
