// The URL-encoded and multipart readers on their own. The input is a first line and a body. With
// the first byte even, the line is the query of a URL-encoded POST; with it odd, the line is the
// whole Content-Type of a multipart body, so the boundary and its parameters are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "params/body_forms.h"
#include "params/media_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool multipart = data[0] & 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nl = input.find('\n');
  std::string_view line = input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  outcrop::Request req;
  req.method = "POST";
  req.body = std::string(body);
  outcrop::StepConfig config;
  if (multipart) {
    req.SetTarget("/load");
    req.headers.push_back({"Content-Type", std::string(line)});
    outcrop::ParseMediaParams(line);
    outcrop::BindMultipart(req, config);
  } else {
    req.SetTarget("/load?" + std::string(line));
    req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    outcrop::BindUrlEncoded(req, config);
  }
  return 0;
}
