// The route table: an optional guard, exact method and path, trailing-slash redirects, and the
// plain 404 answer. Every route's chain is the shared middlewares (request logger, failure
// recovery) followed by the route's own handler; unknown routes and refused requests run the
// middlewares around the 404 and the 403 answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/context.h"

namespace outcrop {

struct Route {
  std::string method;
  std::string path;
  std::string handler_name;
  HandlerChain chain;
};

class Router {
 public:
  Router();
  // Middlewares apply to the routes registered after them and to unknown routes.
  void Use(HandlerFunc middleware);
  void Handle(std::string method, std::string path, std::string handler_name, HandlerFunc handler);
  // Runs on every request before routing: a non-empty text refuses it with 403 and that text,
  // before any route or redirect.
  void Guard(std::function<std::string(const Request&)> guard);

  const std::vector<Route>& routes() const { return routes_; }

  // Answers one request: runs the matching chain, redirects, or answers 404.
  void Dispatch(Request& req, Response& res) const;

  // Called as each route is registered, and for each trailing-slash redirect.
  std::function<void(const Route&)> on_route;
  std::function<void(int status, const std::string& path, const std::string& location)> on_redirect;

 private:
  const Route* Find(const std::string& method, const std::string& path) const;

  void Refuse(Context& c, std::string why) const;

  std::function<std::string(const Request&)> guard_;
  HandlerChain middlewares_;
  std::vector<Route> routes_;
  HandlerChain not_found_;
};

// Decodes %XX escapes of a request path; nullopt for a malformed escape.
std::optional<std::string> DecodePath(std::string_view raw);

}  // namespace outcrop
