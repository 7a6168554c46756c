// The access-log line the request logger writes for every request that reaches a handler chain,
// and its parts: finish time, status and method colours, duration text, client address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "util/console.h"

namespace outcrop {

inline constexpr std::string_view kColorReset = "\033[0m";

// The duration as text: "0s", "999ns", "512.3µs", "1.5308ms", "2.000143s", "1h2m3.5s"; the
// fraction is exact to the nanosecond with its trailing zeros dropped.
std::string DurationText(std::chrono::nanoseconds d);
// The duration the log shows: past one minute it is first cut to whole seconds.
std::string LatencyText(std::chrono::nanoseconds d);

// True for a textual IPv4 or IPv6 address (no port, no zone).
bool IsIPAddress(std::string_view text);
// The peer's address, unless X-Forwarded-For or, failing that, X-Real-IP has entries that are all
// IP addresses once blanks are trimmed: then that header's first entry. A header with any other
// entry is passed over.
std::string ClientIP(const Request& req);

// ANSI colour sequences for a status code and a method.
std::string_view StatusColor(int status);
std::string_view MethodColor(std::string_view method);

struct AccessEntry {
  std::chrono::system_clock::time_point finished;
  int status = 200;
  std::chrono::nanoseconds latency{0};
  std::string client_ip;
  std::string method;
  std::string path;   // raw request path
  std::string query;  // raw query, without '?'
  std::vector<std::string> errors;
};

// The whole entry: the line, then one "Error #NN: ..." line per attached error.
std::string AccessLine(const AccessEntry& e, bool colors);

// Colours go to a terminal whose TERM is not "dumb".
bool WantsColor(bool is_terminal, const char* term);
// WantsColor for standard output.
bool StdoutWantsColor();

}  // namespace outcrop
