// The console entry of a failed handler: what failed, the request it failed on, and where. Written
// on standard error by the failure recovery, red whether or not standard error is a terminal.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/mode.h"

namespace outcrop {

// The request line and the header lines as received, CR LF between them, no body. The values of
// Authorization, Proxy-Authorization and Cookie are shown as "*": the entry may be pasted into a
// bug report, and those carry credentials.
std::string RequestDump(const Request& req);

// The text of a failure: what() of a standard exception, otherwise the type that was thrown.
std::string FailureText(std::exception_ptr failure);

// A failure that says the client's connection broke mid-answer.
bool IsBrokenConnection(std::string_view failure_text);

// The call stack of the caller, one frame a line.
std::string CallStack();

struct RecoveryFacts {
  std::chrono::system_clock::time_point when;
  std::string failure;
  std::string dump;
  std::string trace;
  bool broken_connection = false;
};

// The whole entry, in the mode's form; the broken-connection form is the same in every mode.
std::string RecoveryEntry(const RecoveryFacts& facts, Mode mode);

}  // namespace outcrop
