#include <string>

#include "params/body_forms.h"
#include "params/record_sax.h"

namespace outcrop {
namespace {

// Each retry replaces one number too large for a double; past this many the body binds nothing.
constexpr int kMaxOverflowRetries = 8;

// Reads one JSON value into a copy of the record and keeps the copy only when that value is
// well-formed, so a body broken anywhere binds nothing. whole: only blanks may follow the value.
bool BindJsonValue(std::string_view text, StepConfig& config, KeyScope root, bool whole) {
  std::string patched;
  for (int attempt = 0;; ++attempt) {
    StepConfig copy = config;
    RecordSax sax(copy, root, RecordSax::Rules::kJson);
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                              whole);
    if (!sax.broken()) {
      config = std::move(copy);
      return !sax.mismatched();
    }
    const auto& overflow = sax.overflow();
    if (!overflow || attempt == kMaxOverflowRetries || overflow->end > text.size() ||
        overflow->length > overflow->end)
      return false;
    // The parser gives up on such a number although it is valid JSON. One that is still too large
    // for any field, but not for a double, gives every member the outcome the original deserves.
    size_t start = overflow->end - overflow->length;
    if (patched.data() != text.data()) patched.assign(text);
    patched.replace(start, overflow->length, text[start] == '-' ? "-1e308" : "1e308");
    text = patched;
  }
}

}  // namespace

bool BindJson(std::string_view body, StepConfig& config) {
  return BindJsonValue(body, config, KeyScope::kRecord, false);
}

bool BindJsonThreshold(std::string_view text, Threshold& threshold) {
  StepConfig holder;
  holder.Threshold = threshold;
  bool ok = BindJsonValue(text, holder, KeyScope::kThreshold, true);
  threshold = holder.Threshold;
  return ok;
}

}  // namespace outcrop
