/*
 * Turns parser events into writes on a StepConfig, without building a document tree. A key event
 * looks up its field and keeps it in pending_, and the value event that follows takes the slot
 * through Target and stores into it. frames_ mirrors the open containers, so an empty stack means
 * the value is the top-level one. Each callback returns true to let the parser go on and false to
 * stop it.
 */
#include "params/record_sax.h"

#include <limits>

#include "params/scalars.h"

namespace outcrop {
namespace {

// Far deeper than any record; the MessagePack reader recurses per level, so depth is capped.
constexpr std::size_t kMaxDepth = 1000;

}  // namespace

// Callers must check for an empty frames_ first, since this reads its last entry. Clearing
// pending_ lets a key serve one value only.
bool RecordSax::Target(FieldSlot& slot) {
  if (frames_.back().ignored || !pending_) return false;
  slot = pending_->slot(config_);
  pending_ = nullptr;
  return true;
}

bool RecordSax::Mismatch() {
  mismatched_ = true;
  return rules_ == Rules::kJson;
}

bool RecordSax::NotAnObject() {
  mismatched_ = true;
  return false;
}

bool RecordSax::TooDeep() {
  broken_ = true;
  return false;
}

// A null leaves its field unchanged and counts as no mismatch; the next key replaces the pending
// field.
bool RecordSax::null() { return true; }

bool RecordSax::boolean(bool) {
  FieldSlot slot;
  if (frames_.empty()) return NotAnObject();
  return Target(slot) ? Mismatch() : true;
}

bool RecordSax::StoreNumber(double as_float, const json::string_t& text, bool int_fits,
                            int64_t as_int) {
  FieldSlot slot;
  if (frames_.empty()) return NotAnObject();
  if (!Target(slot)) return true;
  // An integer field refuses any number the parser reports as a float, so 2.0 is a mismatch here
  // though a float field takes it.
  if (auto* n = std::get_if<int64_t*>(&slot)) {
    if (!int_fits) return Mismatch();
    **n = as_int;
    return true;
  }
  if (auto* f = std::get_if<float*>(&slot)) {
    // JSON hands over the number's own text, which rounds straight to a float.
    auto v = text.empty() ? Float32From(as_float) : ParseFloat32(text);
    if (!v) return Mismatch();
    **f = *v;
    return true;
  }
  return Mismatch();
}

bool RecordSax::number_integer(json::number_integer_t v) {
  return StoreNumber(static_cast<double>(v), {}, true, v);
}

bool RecordSax::number_unsigned(json::number_unsigned_t v) {
  // Above the int64 maximum the cast value is meaningless, so int_fits is false and only a float
  // field can take the number.
  constexpr auto kMax = static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max());
  return StoreNumber(static_cast<double>(v), {}, v <= kMax, static_cast<int64_t>(v));
}

bool RecordSax::number_float(json::number_float_t v, const json::string_t& text) {
  return StoreNumber(v, text, false, 0);
}

bool RecordSax::string(json::string_t& v) {
  FieldSlot slot;
  if (frames_.empty()) return NotAnObject();
  if (!Target(slot)) return true;
  auto* s = std::get_if<std::string*>(&slot);
  if (!s) return Mismatch();
  **s = std::move(v);
  return true;
}

// MessagePack's bin values bind as strings do.
bool RecordSax::binary(json::binary_t& v) {
  json::string_t text(v.begin(), v.end());
  return string(text);
}

bool RecordSax::start_object(std::size_t) {
  if (frames_.empty()) {
    frames_.push_back({root_, false});
    return true;
  }
  if (frames_.size() >= kMaxDepth) return TooDeep();
  FieldSlot slot;
  bool field = Target(slot);
  bool threshold = field && IsThresholdSlot(slot);
  // The frame is pushed even on a mismatch, because JSON parsing goes on and end_object will pop
  // it. Only an object for the threshold field has its members read.
  frames_.push_back({KeyScope::kThreshold, !threshold});
  return field && !threshold ? Mismatch() : true;
}

bool RecordSax::start_array(std::size_t) {
  if (frames_.empty()) return NotAnObject();
  if (frames_.size() >= kMaxDepth) return TooDeep();
  FieldSlot slot;
  bool field = Target(slot);
  frames_.push_back({KeyScope::kRecord, true});
  return field ? Mismatch() : true;
}

bool RecordSax::key(json::string_t& k) {
  const Frame& top = frames_.back();
  if (top.ignored) return true;
  pending_ = FindBindField(top.scope, k, KeyColumn::kJson,
                           rules_ == Rules::kJson ? KeyMatch::kExactThenFold : KeyMatch::kExact);
  return true;
}

bool RecordSax::end_object() {
  frames_.pop_back();
  return true;
}

bool RecordSax::end_array() {
  frames_.pop_back();
  return true;
}

bool RecordSax::parse_error(std::size_t position, const std::string& token,
                            const nlohmann::detail::exception& ex) {
  broken_ = true;
  // An overflow also leaves broken_ set, so overflow_ is what tells it from malformed input.
  if (ex.id == kNumberOverflow) overflow_ = {position, token.size()};
  return false;
}

}  // namespace outcrop
