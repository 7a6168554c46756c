// JSON text in the house style: compact, with <, > and & escaped as \u003c, \u003e, \u0026, the
// line and paragraph separators escaped, and each invalid UTF-8 byte written as \ufffd.
#pragma once

#include <string>
#include <string_view>

namespace outcrop {

// Appends s as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonString(std::string_view s);

}  // namespace outcrop
