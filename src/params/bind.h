// Binds a request into a StepConfig, in whichever form the request carries it (query and
// URL-encoded form, multipart, JSON, XML, YAML, TOML, MessagePack). Never throws: on any error it
// stops and leaves the record as far as it was filled, and the handler goes on with it.
#pragma once

#include "config/step_config.h"
#include "http/message.h"

namespace outcrop {

// Returns false when binding met an error; handlers ignore it.
bool Bind(const Request& req, StepConfig& config) noexcept;

}  // namespace outcrop
