// UTF-8 decoding shared by the console text, the JSON text and the folder-pattern matcher, so that
// all three agree on what a well-formed sequence is.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace outcrop {

struct Utf8Char {
  char32_t cp;
  std::size_t size;  // bytes the sequence takes
};

// The code point at the front of s (which is not empty), or nullopt when its first byte does not
// start a well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
std::optional<Utf8Char> DecodeUtf8(std::string_view s);

}  // namespace outcrop
