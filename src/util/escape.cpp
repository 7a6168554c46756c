/*
 * Finds escapes by linear search, the first match winning, and writes fixed-width hex.
 */
#include "util/escape.h"

namespace outcrop {

const std::string_view* FindEscape(std::span<const Escape> table, char32_t ch) {
  for (const Escape& e : table)
    if (e.ch == ch) return &e.text;
  return nullptr;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Highest digit first: 0x1f with digits 4 gives "001f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace outcrop
