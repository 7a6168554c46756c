/*
 * Makes text fit for a console line, either quoted with escapes or padded to a column. QuoteText
 * takes the input one decoded character at a time, copies what IsPrintable accepts and hands the
 * rest to AppendEscaped. Both padding functions measure with CharCount, which looks at single
 * bytes and does no decoding.
 */
#include "http/console_text.h"

#include <optional>

#include "util/escape.h"
#include "util/utf8.h"

namespace outcrop {
namespace {

// Characters that show nothing or change how the rest of the line is shown: controls, spaces
// other than the blank, format and direction marks, private use and noncharacters.
bool IsPrintable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp < 0x7F) return true;
  // The mask catches the last two code points of every plane: U+FFFE and U+FFFF, but also U+1FFFE
  // and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x1680, 0x1680},    {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x3000, 0x3000},    {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const auto& r : kHidden)
    if (cp >= r.first && cp <= r.last) return false;
  return true;
}

// The short escapes of C string literals; other characters get \xNN, \uNNNN or \UNNNNNNNN.
constexpr Escape kShortEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"},
                                    {'\b', "\\b"}, {'\f', "\\f"},  {'\n', "\\n"},
                                    {'\r', "\\r"}, {'\t', "\\t"},  {'\v', "\\v"}};

void AppendEscaped(std::string& out, char32_t cp) {
  // The table comes first, since a line end or tab would otherwise fall into the \x branch below.
  if (const auto* e = FindEscape(kShortEscapes, cp)) {
    out += *e;
  } else if (cp < 0x20 || cp == 0x7F) {
    out += "\\x";
    AppendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    AppendHex(out, cp, 4);
  } else {
    out += "\\U";
    AppendHex(out, cp, 8);
  }
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    auto decoded = DecodeUtf8(text);
    if (!decoded) {
      // Only one byte is consumed here, so a valid character right after a broken one is still
      // decoded.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    // The quote and the backslash are printable, so the table is asked as well; a quote copied raw
    // would look like the end of the text.
    if (IsPrintable(decoded->cp) && !FindEscape(kShortEscapes, decoded->cp)) {
      out.append(text.substr(0, decoded->size));
    } else {
      AppendEscaped(out, decoded->cp);
    }
    text.remove_prefix(decoded->size);
  }
  out += '"';
  return out;
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and add nothing: \xc2\xb5 counts once, for its lead
  // byte.
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

std::string PadLeft(std::string_view text, std::size_t width) {
  // The comparison keeps the unsigned subtraction from wrapping when the text is wider than the
  // column.
  std::size_t n = CharCount(text);
  return std::string(n < width ? width - n : 0, ' ') + std::string(text);
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::size_t n = CharCount(text);
  return std::string(text) + std::string(n < width ? width - n : 0, ' ');
}

}  // namespace outcrop
