#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "params/body_forms.h"
#include "params/fields.h"
#include "params/scalars.h"

namespace outcrop {
namespace {

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";

// A plain (unquoted, untagged) scalar is resolved by its look; a quoted one is always text.
bool IsPlain(const YAML::Node& node) { return node.Tag() == "?"; }

// Digits with an optional sign, or 0x / 0o and hex or octal digits.
std::optional<int64_t> YamlInt(std::string_view s) {
  for (auto [prefix, base] : {std::pair{"0x", 16}, std::pair{"0o", 8}}) {
    if (!s.starts_with(prefix) || s.size() == 2) continue;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || v > INT64_MAX) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return ParseInt64(s);
}

std::optional<float> YamlFloat(std::string_view s) {
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    if (s == inf ||
        (s.size() == inf.size() + 1 && (s[0] == '+' || s[0] == '-') && s.ends_with(inf)))
      return s[0] == '-' ? -HUGE_VALF : HUGE_VALF;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return NAN;
  if (auto i = YamlInt(s)) return static_cast<float>(*i);
  return ParseFloat32(s);
}

bool StoreScalar(const FieldSlot& slot, const YAML::Node& node) {
  const std::string& text = node.Scalar();
  if (auto* s = std::get_if<std::string*>(&slot)) {
    **s = text;
    return true;
  }
  bool plain = IsPlain(node);
  if (auto* n = std::get_if<int64_t*>(&slot)) {
    auto v = plain || node.Tag() == kIntTag ? YamlInt(text) : std::nullopt;
    if (v) **n = *v;
    return v.has_value();
  }
  if (auto* f = std::get_if<float*>(&slot)) {
    bool numeric = plain || node.Tag() == kIntTag || node.Tag() == kFloatTag;
    auto v = numeric ? YamlFloat(text) : std::nullopt;
    if (v) **f = *v;
    return v.has_value();
  }
  return false;
}

// Stores the mapping's keys that name fields of scope. A value of the wrong type leaves its
// field and the others go on; a key given twice keeps its first value. False after any of these.
bool DecodeMapping(const YAML::Node& map, KeyScope scope, StepConfig& config) {
  bool ok = true;
  std::set<const BindField*> seen;
  for (const auto& entry : map) {
    if (!entry.first.IsScalar()) continue;
    const BindField* field =
        FindBindField(scope, entry.first.Scalar(), KeyColumn::kYaml, KeyMatch::kExact);
    if (!field) continue;
    if (!seen.insert(field).second) {
      ok = false;
      continue;
    }
    const YAML::Node& value = entry.second;
    if (value.IsNull()) continue;
    FieldSlot slot = field->slot(config);
    if (IsThresholdSlot(slot)) {
      ok = value.IsMap() ? DecodeMapping(value, KeyScope::kThreshold, config) && ok : false;
    } else if (!value.IsScalar() || !StoreScalar(slot, value)) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool BindYaml(std::string_view body, StepConfig& config) {
  // The whole document is read first: a malformed one binds nothing.
  YAML::Node root;
  try {
    root = YAML::Load(std::string(body));
  } catch (const YAML::Exception&) {
    return false;
  }
  return root.IsMap() && DecodeMapping(root, KeyScope::kRecord, config);
}

}  // namespace outcrop
