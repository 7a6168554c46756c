#include "params/bind.h"

#include "params/body_forms.h"

namespace outcrop {

std::string_view ContentTypeOf(const Request& req) {
  std::string_view type = req.Get("Content-Type");
  return type.substr(0, type.find_first_of(" ;"));
}

bool Bind(const Request& req, StepConfig& config) noexcept {
  // Whatever a decoder throws (a library's own error, memory running out) only ends the binding.
  try {
    if (req.method == "GET") return BindUrlEncoded(req, config);
    std::string_view type = ContentTypeOf(req);
    if (type == "application/json") return BindJson(req.body, config);
    if (type == "application/xml" || type == "text/xml") return BindXml(req.body, config);
    if (type == "application/x-yaml") return BindYaml(req.body, config);
    if (type == "application/toml") return BindToml(req.body, config);
    if (type == "application/msgpack" || type == "application/x-msgpack")
      return BindMsgpack(req.body, config);
    if (type == "application/x-protobuf")
      return false;  // no protocol-buffers schema: binds nothing
    if (type == "multipart/form-data") return BindMultipart(req, config);
    return BindUrlEncoded(req, config);
  } catch (...) {
    return false;
  }
}

}  // namespace outcrop
