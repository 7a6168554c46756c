// Stores the members of a JSON or MessagePack object into a StepConfig while the parser reads
// them, so one value is read and nothing else of the body is looked at.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "params/fields.h"

namespace outcrop {

class RecordSax {
 public:
  using json = nlohmann::json;
  // JSON folds letter case of keys and goes on past a value of the wrong type; MessagePack
  // matches keys exactly and stops at such a value.
  enum class Rules { kJson, kMsgpack };

  RecordSax(StepConfig& config, KeyScope root, Rules rules)
      : config_(config), root_(root), rules_(rules) {}

  // A value did not fit its field, or the top-level value was no object (or null).
  bool mismatched() const { return mismatched_; }
  // The parser met malformed input (or nesting beyond any record's).
  bool broken() const { return broken_; }
  // The JSON parser stopped at a number beyond a double's range: where that number ends and its
  // length. Such a number is well-formed JSON, only too large for any field.
  struct Overflow {
    std::size_t end = 0, length = 0;
  };
  const std::optional<Overflow>& overflow() const { return overflow_; }
  static constexpr int kNumberOverflow = 406;  // the JSON parser's error id for it

  bool null();
  bool boolean(bool);
  bool number_integer(json::number_integer_t v);
  bool number_unsigned(json::number_unsigned_t v);
  bool number_float(json::number_float_t v, const json::string_t& text);
  bool string(json::string_t& v);
  bool binary(json::binary_t& v);
  bool start_object(std::size_t);
  bool key(json::string_t& k);
  bool end_object();
  bool start_array(std::size_t);
  bool end_array();
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&);

 private:
  // One open object or array; members of an ignored one go nowhere.
  struct Frame {
    KeyScope scope;
    bool ignored;
  };

  // The slot of the field the next value belongs to; false when the value goes nowhere.
  bool Target(FieldSlot& slot);
  bool Mismatch();
  bool NotAnObject();
  bool TooDeep();
  bool StoreNumber(double as_float, const json::string_t& text, bool int_fits, int64_t as_int);

  StepConfig& config_;
  KeyScope root_;
  Rules rules_;
  std::vector<Frame> frames_;
  const BindField* pending_ = nullptr;
  bool mismatched_ = false;
  bool broken_ = false;
  std::optional<Overflow> overflow_;
};

}  // namespace outcrop
