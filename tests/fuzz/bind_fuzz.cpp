// Every request form the binder reads, fed arbitrary bodies. The first byte picks the method and
// content type; the rest is the body (for GET, the query). Binding must never throw, crash or leak,
// whatever it is given.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "params/bind.h"

namespace {

constexpr const char* kContentTypes[] = {
    "",
    "application/x-www-form-urlencoded",
    "application/json",
    "application/json; charset=utf-8",
    "application/xml",
    "text/xml",
    "application/x-yaml",
    "application/toml",
    "application/msgpack",
    "application/x-msgpack",
    "application/x-protobuf",
    "multipart/form-data; boundary=XyZ",
    "multipart/form-data; boundary=\"a b\"",
};
constexpr size_t kForms = std::size(kContentTypes);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t choice = data[0] % (kForms + 1);
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  outcrop::Request req;
  if (choice == kForms) {
    req.method = "GET";
    req.SetTarget("/batch?" + rest);
  } else {
    req.method = "POST";
    req.SetTarget("/batch?Dir=q&ContourIndex=1");
    req.headers.push_back({"Content-Type", kContentTypes[choice]});
    req.body = std::move(rest);
  }
  outcrop::StepConfig config;
  outcrop::Bind(req, config);  // noexcept: anything escaping it ends the process, a finding
  return 0;
}
