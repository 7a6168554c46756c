#include "http/middleware.h"

#include <chrono>
#include <exception>

#include "http/access_log.h"
#include "http/mode.h"
#include "http/recovery_entry.h"
#include "util/console.h"

namespace outcrop {

void RequestLogger(Context& c) {
  auto start = std::chrono::steady_clock::now();
  AccessEntry entry;
  entry.path = c.req.path;
  entry.query = c.req.query;
  c.Next();
  entry.latency = std::chrono::steady_clock::now() - start;
  entry.finished = std::chrono::system_clock::now();
  entry.status = c.res.status;
  entry.client_ip = ClientIP(c.req);
  entry.method = c.req.method;
  entry.errors = c.errors;
  WriteOut(AccessLine(entry, StdoutWantsColor()));
}

void Recovery(Context& c) {
  try {
    c.Next();
    // Written here so that a client gone mid-answer is a failure caught below.
    c.WriteAnswer();
  } catch (...) {
    RecoveryFacts facts;
    facts.when = std::chrono::system_clock::now();
    facts.failure = FailureText(std::current_exception());
    facts.broken_connection = IsBrokenConnection(facts.failure);
    facts.dump = RequestDump(c.req);
    // The trace is taken here, after unwinding, so it shows the chain that ran the handler.
    if (!facts.broken_connection) facts.trace = CallStack();
    WriteErr(RecoveryEntry(facts, GetMode()));
    if (facts.broken_connection) {
      // The client is gone: note why for the access log and send it nothing more.
      c.errors.push_back(facts.failure);
      c.res.abandon = true;
      return;
    }
    c.res.status = 500;
    c.res.body.clear();
    c.res.headers.clear();
    c.res.written = true;
  }
}

}  // namespace outcrop
