// Base64 of RFC 4648: standard alphabet, "=" padding, one unbroken line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace outcrop {

std::string Base64Encode(std::string_view bytes);
// Appends the encoding of bytes to out, growing it once.
void Base64EncodeTo(std::string_view bytes, std::string& out);
// True when every character of text is one of the alphabet's or the padding "=" (no check of
// length or padding): text that needs no escaping in JSON or a URL query's value.
bool AllBase64Characters(std::string_view text);
// Strict decoding: nullopt for a character outside the alphabet, bad padding or length.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace outcrop
