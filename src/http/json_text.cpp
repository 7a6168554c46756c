#include "http/json_text.h"

#include "util/escape.h"
#include "util/utf8.h"

namespace outcrop {
namespace {

// JSON's own short escapes, and the two separators that end a line in older script parsers.
constexpr Escape kJsonEscapes[] = {{'"', "\\\""},      {'\\', "\\\\"}, {'\n', "\\n"},
                                   {'\r', "\\r"},      {'\t', "\\t"},  {0x2028, "\\u2028"},
                                   {0x2029, "\\u2029"}};

// Characters written as \u00NN: the other controls, and the three that could close a script or
// an HTML context around the text.
bool WrittenAsHex(char32_t cp) { return cp < 0x20 || cp == '<' || cp == '>' || cp == '&'; }

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    auto ch = DecodeUtf8(s);
    if (!ch) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    if (const auto* e = FindEscape(kJsonEscapes, ch->cp)) {
      out += *e;
    } else if (WrittenAsHex(ch->cp)) {
      out += "\\u";
      AppendHex(out, ch->cp, 4);
    } else {
      out.append(s.substr(0, ch->size));
    }
    s.remove_prefix(ch->size);
  }
  out += '"';
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

}  // namespace outcrop
