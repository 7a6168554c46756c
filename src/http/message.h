// The request and answer as handlers see them: plain values, free of the socket library, so that
// routing, binding and handlers compile fast and can be tested and fuzzed without a network.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outcrop {

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison, as header names are compared.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// s without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// %XX escapes turned into their bytes (and '+' into a blank when plus_is_blank, as in forms);
// nullopt for a '%' without two hex digits after it.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_blank);

// Every value of key in a raw query ("a=1&b=2"), in order, decoded as forms are (a pair without
// '=' has the empty value); nullopt for a value that does not decode. Pairs whose key does not
// decode are not key's.
std::vector<std::optional<std::string>> QueryValues(std::string_view query, std::string_view key);

struct Request {
  std::string method;          // as received, letter case kept
  std::string target;          // the raw request-target
  std::string path;            // raw path: target before '?'
  std::string query;           // raw query: target after the first '?', without it
  std::vector<Header> headers;  // in the order received
  std::string body;
  unsigned version = 11;        // 10 or 11
  std::string remote_ip;        // peer address without its port
  unsigned short local_port = 0;  // the port the request came in on; 0 when not known

  // The value of the first header of that name, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  // Splits target into path and query.
  void SetTarget(std::string t);
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  bool written = false;    // a body or status was written by a handler
  bool send_body = true;   // false for HEAD and for answers that carry no body
  bool abandon = false;    // the connection broke mid-answer: send nothing and close it
  // Set by the server: writes the answer while the handler chain still runs, so that a client
  // gone mid-answer fails the chain (by throwing) where the recovery sees it. Unset (no
  // connection, as in tests of the router alone), the answer is written after the chain.
  std::function<void(Response&)> write_now;

  // Replaces every header of that name with one of the given value.
  void Set(std::string_view name, std::string value);
  std::string_view Get(std::string_view name) const;
};

}  // namespace outcrop
