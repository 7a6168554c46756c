// The decoders of the request forms, one unit each. Bind picks one from the method and the
// content type; each returns false when it met an error, with the record as far as it was filled.
#pragma once

#include <optional>
#include <string_view>

#include "config/step_config.h"
#include "http/message.h"
#include "params/form_values.h"

namespace outcrop {

// The Content-Type header cut before its first blank or semicolon, letter case kept.
std::string_view ContentTypeOf(const Request& req);

// Query string plus, for a POST with a URL-encoded body, that body's values before the query's.
bool BindUrlEncoded(const Request& req, StepConfig& config);
bool BindMultipart(const Request& req, StepConfig& config);
// The values those two read: nullopt when the text does not decode or the body is too large.
std::optional<FormValues> UrlEncodedValues(const Request& req);
std::optional<FormValues> MultipartValues(const Request& req);
bool BindJson(std::string_view body, StepConfig& config);
// The whole text is one JSON value holding the threshold sub-record, as a form's "Threshold"
// carries it.
bool BindJsonThreshold(std::string_view text, Threshold& threshold);
bool BindXml(std::string_view body, StepConfig& config);
bool BindYaml(std::string_view body, StepConfig& config);
bool BindToml(std::string_view body, StepConfig& config);
bool BindMsgpack(std::string_view body, StepConfig& config);

}  // namespace outcrop
