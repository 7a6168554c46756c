/*
 * Steps a request through its handlers and fills in the answer they give.
 */
#include "http/context.h"

namespace outcrop {

// The index moves on before the handler runs, so a nested Next() continues after it and the outer
// loop then finds nothing left. Returning without calling Next() does not stop the chain.
void Context::Next() {
  while (chain_ && index_ < chain_->size()) (*chain_)[index_++](*this);
}

void Context::RunChain(const HandlerChain* chain) {
  chain_ = chain;
  index_ = 0;
  Next();
}

void Context::Text(int status, std::string text) {
  res.status = status;
  res.Set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(text);
  res.written = true;
}

void Context::Json(int status, std::string json_text) {
  res.status = status;
  if (res.Get("Content-Type").empty()) res.Set("Content-Type", "application/json; charset=utf-8");
  res.body = std::move(json_text);
  res.written = true;
}

void Context::Status(int status) {
  res.status = status;
  res.written = true;
}

void Context::WriteAnswer() {
  if (!res.write_now) return;
  // Cleared before the call, so a write that throws is not tried again.
  auto write = std::move(res.write_now);
  res.write_now = nullptr;
  write(res);
}

}  // namespace outcrop
