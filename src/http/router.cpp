/*
 * Turns a request into one of four outcomes: a refusal, a route's chain, a trailing-slash redirect
 * or the 404 chain. Dispatch tries them in that order and takes the first that fits. Chains are
 * put together at registration by copying the middlewares known so far, so Use has to come before
 * the Handle calls it is meant to cover.
 */
#include "http/router.h"

#include "util/escape.h"

namespace outcrop {
namespace {

constexpr char kNotFoundBody[] = "404 page not found";

constexpr Escape kHtmlEscapes[] = {
    {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&#34;"}, {'\'', "&#39;"}};

// Each character of the input is looked at once, so the "&" of an inserted escape is not escaped
// again: "a&b" gives "a&amp;b".
std::string EscapeHtml(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (const auto* e = FindEscape(kHtmlEscapes, ch))
      out += *e;
    else
      out += ch;
  }
  return out;
}

void AnswerNotFound(Context& c) {
  c.Next();
  // An answer that is already written stands.
  if (c.res.written) return;
  c.res.status = 404;
  c.res.Set("Content-Type", "text/plain");
  c.res.body = kNotFoundBody;
  c.res.written = true;
}

// Refused requests are not from the page, so the connection is not kept for more of them.
void AnswerForbidden(Context& c, const std::string& why) {
  c.Next();
  if (c.res.written) return;
  c.res.status = 403;
  c.res.Set("Content-Type", "text/plain; charset=utf-8");
  c.res.Set("Connection", "close");
  c.res.body = "403 Forbidden: " + why + "\n";
  c.res.written = true;
}

}  // namespace

std::optional<std::string> DecodePath(std::string_view raw) { return PercentDecode(raw, false); }

// Without this, a router on which Use is never called would have an empty chain for unknown
// routes.
Router::Router() : not_found_{AnswerNotFound} {}

void Router::Use(HandlerFunc middleware) {
  middlewares_.push_back(std::move(middleware));
  // Built anew each time to keep the 404 answer last: after two calls the chain is first, second,
  // AnswerNotFound.
  not_found_ = middlewares_;
  not_found_.push_back(AnswerNotFound);
}

void Router::Handle(std::string method, std::string path, std::string handler_name,
                    HandlerFunc handler) {
  Route route{std::move(method), std::move(path), std::move(handler_name), middlewares_};
  route.chain.push_back(std::move(handler));
  routes_.push_back(std::move(route));
  // The reference points into routes_, and a later registration may move its elements, so it holds
  // only for the duration of the call.
  if (on_route) on_route(routes_.back());
}

void Router::Guard(std::function<std::string(const Request&)> guard) { guard_ = std::move(guard); }

void Router::Refuse(Context& c, std::string why) const {
  HandlerChain chain = middlewares_;
  chain.push_back([why = std::move(why)](Context& c) { AnswerForbidden(c, why); });
  c.RunChain(&chain);
}

// With duplicates, the route registered first wins.
const Route* Router::Find(const std::string& method, const std::string& path) const {
  for (const auto& r : routes_)
    if (r.method == method && r.path == path) return &r;
  return nullptr;
}

void Router::Dispatch(Request& req, Response& res) const {
  Context c(req, res);
  auto decoded = DecodePath(req.path);
  // A malformed path is kept raw here; it still passes the guard and then ends in the 404 chain.
  c.route_path = decoded ? *decoded : req.path;
  if (guard_) {
    if (std::string why = guard_(req); !why.empty()) return Refuse(c, std::move(why));
  }
  if (decoded) {
    if (const Route* r = Find(req.method, *decoded)) {
      c.RunChain(&r->chain);
      return;
    }
    const std::string& p = *decoded;
    if (req.method != "CONNECT" && p != "/") {
      // Toggles one slash: "/picture/" becomes "/picture", "/dir" becomes "/dir/", and an empty
      // path becomes "/".
      std::string other = !p.empty() && p.back() == '/' ? p.substr(0, p.size() - 1) : p + "/";
      if (Find(req.method, other)) {
        // 307 has the client repeat the request with the same method and body, which 301 does not
        // ensure for a POST.
        int status = req.method == "GET" ? 301 : 307;
        std::string location = other + (req.query.empty() ? "" : "?" + req.query);
        res.status = status;
        res.Set("Location", location);
        if (req.method == "GET") {
          res.Set("Content-Type", "text/html; charset=utf-8");
          res.body = "<a href=\"" + EscapeHtml(location) + "\">Moved Permanently</a>.\n\n";
        }
        res.written = true;
        // No chain runs for a redirect, so the middlewares do not see it; this callback is how it
        // gets reported.
        if (on_redirect) on_redirect(status, other, location);
        return;
      }
    }
  }
  c.RunChain(&not_found_);
}

}  // namespace outcrop
