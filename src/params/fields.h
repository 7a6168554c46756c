// The one table of StepConfig's fields that every body form walks: each field's key in each form,
// where the key lives (the record or the threshold sub-record), and where its value is stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/step_config.h"

namespace outcrop {

// The object a key is looked up in: the record itself, or its threshold sub-record.
enum class KeyScope { kRecord, kThreshold };

// Where a field's value goes; the alternative also says the field's type.
using FieldSlot = std::variant<std::string*, float*, int64_t*, Threshold*>;

struct BindField {
  std::string_view json;  // JSON and MessagePack
  std::string_view name;  // query, URL-encoded form, multipart, XML, TOML
  std::string_view yaml;
  KeyScope scope;
  FieldSlot (*slot)(StepConfig&);
};

// The record's fields in record order, the threshold's own fields right after "Threshold".
std::span<const BindField> BindFields();

enum class KeyColumn { kJson, kName, kYaml };
enum class KeyMatch { kExact, kExactThenFold };

// The field under that key in scope, or nullptr. Folding ignores ASCII letter case.
const BindField* FindBindField(KeyScope scope, std::string_view key, KeyColumn column,
                               KeyMatch match);

inline bool IsThresholdSlot(const FieldSlot& slot) {
  return std::holds_alternative<Threshold*>(slot);
}
// The threshold sub-record: its value is an object holding the fields of KeyScope::kThreshold.
bool IsThresholdField(const BindField& field);

}  // namespace outcrop
