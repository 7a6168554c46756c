/*
 * Takes the length of a sequence from its lead byte, gathers six bits from each continuation byte,
 * and judges the finished value last.
 */
#include "util/utf8.h"

namespace outcrop {

std::optional<Utf8Char> DecodeUtf8(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  if (lead < 0x80) return Utf8Char{lead, 1};
  std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (size == 0 || lead > 0xF4 || s.size() < size) return std::nullopt;
  char32_t cp = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Smallest value allowed per length, indexed by size: C0 80 decodes to 0, below 0x80, so it is
  // refused.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{cp, size};
}

}  // namespace outcrop
