/*
 * Builds the text logged for one request and decides whether it may carry colours. AccessLine
 * joins an entry's ready-made fields with the duration, colour and padding helpers; it prints the
 * client address it is given, while ClientIP works one out from a request's headers and peer. The
 * only state kept between calls is the TERM answer cached in StdoutWantsColor.
 */
#include "http/access_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "http/console_text.h"
#include "util/compiler.h"
#include "util/platform.h"

namespace outcrop {
namespace {

// Digits of v / 10^prec, then "." and the remainder's digits without trailing zeros.
std::string WithFraction(std::uint64_t v, int prec) {
  std::string frac;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come lowest first, so zeros are dropped until the first other digit and kept after
    // it: 1530800 with prec 6 gives "5308", then "1" in front of the point.
    significant = significant || digit != 0;
    if (significant) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return std::to_string(v) + (frac.empty() ? "" : "." + frac);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  // Negating through unsigned keeps the most negative value exact.
  std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + WithFraction(u, 3) + "µs";
  if (u < 1000000000) return sign + WithFraction(u, 6) + "ms";
  std::uint64_t whole_seconds = u / 1000000000;
  // Taking the remainder before scaling keeps the value below 60 * 10^9. For 3723.5 s this gives
  // "3.5s", and the 62 whole minutes then split into "2m" and "1h".
  std::string seconds = WithFraction(whole_seconds % 60 * 1000000000 + u % 1000000000, 9) + "s";
  std::uint64_t minutes = whole_seconds / 60;
  if (minutes == 0) return sign + seconds;
  std::string text = std::to_string(minutes % 60) + "m" + seconds;
  if (minutes >= 60) text = std::to_string(minutes / 60) + "h" + text;
  return sign + text;
}

std::string LatencyText(std::chrono::nanoseconds d) {
  // The cast truncates, so 65.9 s shows as "1m5s". Exactly one minute is not cut and needs no
  // cutting.
  if (d > std::chrono::minutes(1)) d = std::chrono::duration_cast<std::chrono::seconds>(d);
  return DurationText(d);
}

bool IsIPAddress(std::string_view text) { return IsPlainIPAddress(std::string(text)); }

std::string ClientIP(const Request& req) {
  for (std::string_view name : {"X-Forwarded-For", "X-Real-IP"}) {
    std::string_view value = req.Get(name);
    if (value.empty()) continue;
    std::string first;
    bool all_ips = true;
    // The <= gives a trailing comma its empty last entry, which fails the address check and
    // rejects the header. After the last entry start is size + 1, which ends the loop.
    for (std::size_t start = 0; all_ips && start <= value.size();) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      std::string_view entry = TrimBlanks(value.substr(start, comma - start));
      all_ips = IsIPAddress(entry);
      if (start == 0) first = entry;
      start = comma + 1;
    }
    if (all_ips) return first;
  }
  return req.remote_ip;
}

std::string_view StatusColor(int status) {
  if (status >= 200 && status < 300) return "\033[97;42m";
  if (status >= 300 && status < 400) return "\033[90;47m";
  if (status >= 400 && status < 500) return "\033[90;43m";
  // Also takes codes below 200 and from 600 up.
  return "\033[97;41m";
}

std::string_view MethodColor(std::string_view method) {
  if (method == "GET") return "\033[97;44m";
  if (method == "POST") return "\033[97;46m";
  if (method == "PUT") return "\033[90;43m";
  if (method == "DELETE") return "\033[97;41m";
  if (method == "PATCH") return "\033[97;42m";
  if (method == "HEAD") return "\033[97;45m";
  if (method == "OPTIONS") return "\033[90;47m";
  return "\033[0m";
}

// (i + 1 < 10 ? "0" : "") + std::string below: GCC 12's false -Wrestrict (util/compiler.h).
OUTCROP_GCC12_FALSE_RESTRICT_BEGIN
std::string AccessLine(const AccessEntry& e, bool colors) {
  // Without colours each sequence becomes empty. The padding is applied to the bare text, so
  // escape sequences never count towards a column's width.
  auto color = [colors](std::string_view c) { return colors ? c : std::string_view(); };
  std::string target = e.path + (e.query.empty() ? "" : "?" + e.query);
  std::string line = "[OUTCROP] " + LocalTimeText(e.finished) + " |";
  line += color(StatusColor(e.status));
  line += " " + PadLeft(std::to_string(e.status), 3) + " ";
  line += color(kColorReset);
  line += "| " + PadLeft(LatencyText(e.latency), 13) + " | " + PadLeft(e.client_ip, 15) + " |";
  line += color(MethodColor(e.method));
  line += " " + PadRight(e.method, 7) + " ";
  line += color(kColorReset);
  // Quoting escapes quotes and newlines in the target, so a request cannot spread over several log
  // lines.
  line += " " + QuoteText(target) + "\n";
  for (std::size_t i = 0; i < e.errors.size(); ++i) {
    std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    line += "Error #" + number + ": " + e.errors[i] + "\n";
  }
  return line;
}
OUTCROP_GCC12_FALSE_RESTRICT_END

bool WantsColor(bool is_terminal, const char* term) {
  // An unset TERM arrives as null and counts as not dumb; the check must come first, as a
  // string_view cannot be built from null.
  return is_terminal && !(term && std::string_view(term) == "dumb");
}

bool StdoutWantsColor() {
  // TERM is read once; standard output is asked each time, as it may be redirected meanwhile.
  static const bool dumb = !WantsColor(true, std::getenv("TERM"));
  return !dumb && StdoutIsTerminal();
}

}  // namespace outcrop
