#include <optional>
#include <string>

#include "params/body_forms.h"
#include "params/form_values.h"
#include "http/message.h"

namespace outcrop {
namespace {

constexpr size_t kMaxFormBody = 10u << 20;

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
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = PercentDecode(pair.substr(0, eq), true), value = PercentDecode(raw_value, true);
    if (!key || !value) return false;
    form.Add(std::move(*key), std::move(*value));
  }
  return true;
}

}  // namespace

std::optional<FormValues> UrlEncodedValues(const Request& req) {
  FormValues form;
  // Media types ignore letter case here, as they do on the wire.
  if (req.method == "POST" &&
      EqualsIgnoreCase(ContentTypeOf(req), "application/x-www-form-urlencoded")) {
    if (req.body.size() > kMaxFormBody || !AddPairs(req.body, form)) return std::nullopt;
  }
  if (!AddPairs(req.query, form)) return std::nullopt;
  return form;
}

bool BindUrlEncoded(const Request& req, StepConfig& config) {
  std::optional<FormValues> form = UrlEncodedValues(req);
  return form && MapForm(*form, config);
}

}  // namespace outcrop
