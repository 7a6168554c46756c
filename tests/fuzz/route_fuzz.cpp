// Routing of arbitrary methods and targets over the real route table, its handlers swapped for ones
// that only note which route ran (the real ones do image work and list folders). Checks what the
// router promises: a route runs only for its exact method and decoded path, a redirect names a
// route of the same method that differs by one trailing slash, and anything else is the plain 404.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "control/routes.h"
#include "http/middleware.h"
#include "http/router.h"

namespace {

using outcrop::testing::Check;

using outcrop::Router;

int g_ran = -1;  // index of the route whose handler ran

// The method and path of every real route, each with a handler that only notes its index.
const Router& CheapRouter() {
  static const Router* router = [] {
    static outcrop::AppState state("");
    Router real;
    outcrop::BuildRoutes(real, state);
    auto* cheap = new Router;
    cheap->Use(outcrop::Recovery);
    for (size_t i = 0; i < real.routes().size(); ++i) {
      const auto& r = real.routes()[i];
      cheap->Handle(r.method, r.path, r.handler_name,
                    [i](outcrop::Context&) { g_ran = static_cast<int>(i); });
    }
    return cheap;
  }();
  return *router;
}

bool HasRoute(const Router& router, std::string_view method, std::string_view path) {
  for (const auto& r : router.routes())
    if (r.method == method && r.path == path) return true;
  return false;
}

// Encodes every byte as %XX, so decoding must give the bytes back.
std::string EscapeAll(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t blank = input.find(' ');
  if (blank == std::string_view::npos) return 0;
  const Router& router = CheapRouter();

  outcrop::Request req;
  req.method = std::string(input.substr(0, blank));
  req.SetTarget(std::string(input.substr(blank + 1)));
  outcrop::Response res;
  g_ran = -1;
  router.Dispatch(req, res);

  auto decoded = outcrop::DecodePath(req.path);
  if (decoded) {
    auto again = outcrop::DecodePath(EscapeAll(*decoded));
    Check(again && *again == *decoded, "escaping every byte and decoding gives the path back");
  }
  if (req.path.find('%') == std::string::npos)
    Check(decoded && *decoded == req.path, "a path without escapes decodes to itself");

  if (g_ran >= 0) {
    const auto& r = router.routes()[static_cast<size_t>(g_ran)];
    Check(decoded && r.method == req.method && r.path == *decoded,
          "a route runs only for its own method and decoded path");
    return 0;
  }
  Check(!decoded || !HasRoute(router, req.method, *decoded), "an existing route was not run");
  if (res.status == 301 || res.status == 307) {
    Check(decoded.has_value() && req.method != "CONNECT" && *decoded != "/",
          "redirects only for a decodable path, never CONNECT or /");
    Check((res.status == 301) == (req.method == "GET"), "301 for GET, 307 otherwise");
    std::string location(res.Get("Location"));
    std::string path = location.substr(0, location.find('?'));
    Check(HasRoute(router, req.method, path), "a redirect names a route of the same method");
    Check(path + "/" == *decoded || *decoded + "/" == path, "a redirect differs by one slash");
    Check(location == path + (req.query.empty() ? "" : "?" + req.query), "the query is kept");
    return 0;
  }
  Check(res.status == 404 && res.body == "404 page not found" &&
            res.Get("Content-Type") == "text/plain",
        "anything else is the plain 404");
  return 0;
}
