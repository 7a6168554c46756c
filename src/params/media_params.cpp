/*
 * Cuts a parameter list off the front of a view, piece by piece. The helpers take the view by
 * reference and drop what they read, so ParseMediaParams goes on where they stopped. Any malformed
 * parameter discards the ones already collected.
 */
#include "params/media_params.h"

namespace outcrop {
namespace {

constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";

bool IsTokenChar(char c) {
  // Bytes from 0x80 up are refused whether char is signed or not: they are negative and fail the
  // first test, or fail the second.
  return c > 0x20 && c < 0x7f && kSpecials.find(c) == std::string_view::npos;
}

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
}

std::string TakeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string token(s.substr(0, n));
  s.remove_prefix(n);
  return token;
}

// A quoted string without its quotes. A backslash escapes only a special character; before any
// other it is kept, as browsers send Windows paths unescaped.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    if (c == '\\' && i + 1 < s.size() && kSpecials.find(s[i + 1]) != std::string_view::npos)
      c = s[++i];
    out += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseMediaParams(std::string_view s) {
  std::map<std::string, std::string> params;
  for (;;) {
    SkipBlanks(s);
    if (s.empty()) return params;
    if (s[0] != ';') return std::nullopt;
    s.remove_prefix(1);
    SkipBlanks(s);
    if (s.empty()) return params;  // a trailing semicolon
    std::string name = TakeToken(s);
    // Lowering the name before it is stored makes "Name" and "name" count as the same parameter
    // given twice.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    SkipBlanks(s);
    if (name.empty() || s.empty() || s[0] != '=') return std::nullopt;
    s.remove_prefix(1);
    SkipBlanks(s);
    bool quoted = !s.empty() && s[0] == '"';
    std::optional<std::string> value = quoted ? TakeQuoted(s) : TakeToken(s);
    // A quoted value may be empty, a bare one may not: filename="" is kept, filename= is
    // malformed.
    if (!value || (!quoted && value->empty())) return std::nullopt;
    if (!params.emplace(std::move(name), std::move(*value)).second) return std::nullopt;
  }
}

}  // namespace outcrop
