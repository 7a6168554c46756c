// One request on its way through a route's handler chain: the request, the answer being built,
// the errors attached to it, and the position in the chain.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/message.h"

namespace outcrop {

class Context;
using HandlerFunc = std::function<void(Context&)>;
using HandlerChain = std::vector<HandlerFunc>;

class Context {
 public:
  Context(Request& req, Response& res) : req(req), res(res) {}

  Request& req;
  Response& res;
  std::string route_path;             // the decoded path the router matched on
  std::vector<std::string> errors;    // errors attached to the request, for the access log

  // Runs the rest of the chain from the next handler on.
  void Next();
  void RunChain(const HandlerChain* chain);

  // Text answer: "text/plain; charset=utf-8" and the text unchanged.
  void Text(int status, std::string text);
  // JSON answer: "application/json; charset=utf-8" (unless a content type was set before) and
  // an already encoded JSON text.
  void Json(int status, std::string json_text);
  // Sets the status of an answer with an empty body.
  void Status(int status);
  // Writes the answer as it stands now, once; throws when the connection broke on the way.
  void WriteAnswer();

 private:
  const HandlerChain* chain_ = nullptr;
  size_t index_ = 0;
};

}  // namespace outcrop
