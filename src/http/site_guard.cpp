/*
 * Judges a request by its headers alone and returns the first reason to refuse it, or an empty
 * string. The Host check comes first, and Origin and Sec-Fetch-Site are looked at only once it
 * passes.
 */
#include "http/site_guard.h"

#include <algorithm>

#include "util/compiler.h"

namespace outcrop {
namespace {

// Keeps repeats, so that the Host and Origin checks can refuse a doubled header instead of picking
// one.
std::vector<std::string_view> All(const Request& req, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& h : req.headers)
    if (EqualsIgnoreCase(h.name, name)) out.push_back(h.value);
  return out;
}

bool AnyOf(const OwnSite& site, std::string_view value, const std::string& prefix,
           const std::string& port_suffix, bool port_optional) {
  return std::any_of(site.hosts.begin(), site.hosts.end(), [&](const std::string& host) {
    return EqualsIgnoreCase(value, prefix + host + port_suffix) ||
           (port_optional && EqualsIgnoreCase(value, prefix + host));
  });
}

std::string HostRefusal(const OwnSite& site, const Request& req, const std::string& port) {
  auto hosts = All(req, "Host");
  // A version below 11 (HTTP/1.1) passes here without a Host and still faces the Origin check.
  if (hosts.empty()) return req.version >= 11 ? "no Host header" : "";
  if (hosts.size() > 1) return "more than one Host header";
  if (!AnyOf(site, TrimBlanks(hosts[0]), "", port, true)) return "Host is not this service";
  return "";
}

std::string OriginRefusal(const OwnSite& site, const Request& req, const std::string& port) {
  auto origins = All(req, "Origin");
  if (origins.size() > 1) return "more than one Origin header";
  // A browser leaves the default port out of an origin.
  if (!origins.empty() && !AnyOf(site, TrimBlanks(origins[0]), "http://", port, port == ":80"))
    return "request from another site";
  // Runs even without an Origin; one cross-site value is enough to refuse, and an absent header
  // passes.
  for (std::string_view fetch_site : All(req, "Sec-Fetch-Site"))
    if (EqualsIgnoreCase(TrimBlanks(fetch_site), "cross-site")) return "request from another site";
  return "";
}

}  // namespace

// ":" + std::string below: GCC 12's false -Wrestrict (util/compiler.h).
OUTCROP_GCC12_FALSE_RESTRICT_BEGIN
std::string SiteRefusal(const OwnSite& site, const Request& req) {
  const std::string port = ":" + std::to_string(req.local_port);
  std::string why = HostRefusal(site, req, port);
  return why.empty() ? OriginRefusal(site, req, port) : why;
}
OUTCROP_GCC12_FALSE_RESTRICT_END

}  // namespace outcrop
