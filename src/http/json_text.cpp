#include "http/json_text.h"

#include "util/utf8.h"

namespace outcrop {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto ch = DecodeUtf8(s.substr(i));
      if (!ch) {
        out += "\\ufffd";
        ++i;
      } else if (ch->cp == 0x2028 || ch->cp == 0x2029) {
        out += ch->cp == 0x2028 ? "\\u2028" : "\\u2029";
        i += ch->size;
      } else {
        out.append(s.data() + i, ch->size);
        i += ch->size;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

}  // namespace outcrop
