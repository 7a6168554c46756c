#include <optional>
#include <string>

#include "http/binding/body_forms.h"
#include "http/binding/form_values.h"

namespace outcrop {
namespace {

constexpr size_t kMaxFormBody = 10u << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' is a blank and %XX a byte; nullopt for a '%' without two hex digits after it.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      int hi = i + 2 < s.size() ? HexDigit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

// Adds the key=value pairs of a query or URL-encoded body, in order. A semicolon anywhere in a
// pair, or a bad escape, makes the whole text unusable.
bool AddPairs(std::string_view text, FormValues& form) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) return false;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) return false;
    form.Add(std::move(*key), std::move(*value));
  }
  return true;
}

}  // namespace

bool BindUrlEncoded(const Request& req, StepConfig& config) {
  FormValues form;
  // Media types ignore letter case here, as they do on the wire.
  if (req.method == "POST" &&
      EqualsIgnoreCase(ContentTypeOf(req), "application/x-www-form-urlencoded")) {
    if (req.body.size() > kMaxFormBody || !AddPairs(req.body, form)) return false;
  }
  if (!AddPairs(req.query, form)) return false;
  return MapForm(form, config);
}

}  // namespace outcrop
