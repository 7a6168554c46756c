// Escaping text for another syntax (a console line, JSON, HTML): each syntax names its escapes in a
// table, and writes the characters it has no name for as hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace outcrop {

struct Escape {
  char32_t ch;
  std::string_view text;  // what stands for ch
};

// The text table gives for ch, or nullptr when it gives none.
const std::string_view* FindEscape(std::span<const Escape> table, char32_t ch);

// Appends value as digits lower-case hex digits, zeros first where it has fewer.
void AppendHex(std::string& out, std::uint32_t value, int digits);

}  // namespace outcrop
