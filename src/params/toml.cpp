#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "params/body_forms.h"
#include "params/fields.h"
#include "params/scalars.h"

namespace outcrop {
namespace {

// A body whose error keeps moving back a line is given up after this many parses.
constexpr int kMaxReparses = 32;

// One value for a field, with where it stands in the body.
struct Assignment {
  toml::source_position at;
  const BindField* field;
  const toml::node* value;
};

bool Before(const Assignment& a, const Assignment& b) {
  return std::tie(a.at.line, a.at.column) < std::tie(b.at.line, b.at.column);
}

const BindField* Lookup(KeyScope scope, std::string_view key) {
  return FindBindField(scope, key, KeyColumn::kName, KeyMatch::kExactThenFold);
}

// The table's values for fields, the threshold's members included, in the body's order.
std::vector<Assignment> Assignments(const toml::table& root) {
  std::vector<Assignment> out;
  for (const auto& [key, value] : root) {
    const BindField* field = Lookup(KeyScope::kRecord, key.str());
    if (!field) continue;
    const toml::table* sub = value.as_table();
    if (!IsThresholdField(*field) || !sub) {
      out.push_back({value.source().begin, field, &value});
      continue;
    }
    for (const auto& [sub_key, sub_value] : *sub)
      if (const BindField* member = Lookup(KeyScope::kThreshold, sub_key.str()))
        out.push_back({sub_value.source().begin, member, &sub_value});
  }
  std::stable_sort(out.begin(), out.end(), Before);
  return out;
}

bool Store(const FieldSlot& slot, const toml::node& value) {
  if (auto* s = std::get_if<std::string*>(&slot)) {
    auto v = value.value_exact<std::string>();
    if (v) **s = std::move(*v);
    return v.has_value();
  }
  if (auto* n = std::get_if<int64_t*>(&slot)) {
    auto v = value.value_exact<int64_t>();
    if (v) **n = *v;
    return v.has_value();
  }
  if (auto* f = std::get_if<float*>(&slot)) {
    std::optional<float> v;
    if (auto i = value.value_exact<int64_t>()) v = static_cast<float>(*i);
    if (auto d = value.value_exact<double>()) v = Float32From(*d);
    if (v) **f = *v;
    return v.has_value();
  }
  return false;
}

bool Apply(const toml::table& root, StepConfig& config) {
  for (const Assignment& a : Assignments(root))
    if (!Store(a.field->slot(config), *a.value)) return false;
  return true;
}

// The body up to the start of the given line (1-based).
std::string_view LinesBefore(std::string_view text, toml::source_index line) {
  size_t pos = 0;
  for (toml::source_index l = 1; l < line && pos != std::string_view::npos; ++l) {
    pos = text.find('\n', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  return pos == std::string_view::npos ? text : text.substr(0, pos);
}

}  // namespace

// Values are taken in the body's order until one does not fit. A body that breaks somewhere
// still gives what stands before the line of the break.
bool BindToml(std::string_view body, StepConfig& config) {
  std::string_view text = body;
  for (int parse = 0; parse < kMaxReparses; ++parse) {
    try {
      toml::table root = toml::parse(text);
      return Apply(root, config) && text.size() == body.size();
    } catch (const toml::parse_error& e) {
      std::string_view before = LinesBefore(text, e.source().begin.line);
      if (before.size() >= text.size()) return false;
      text = before;
    }
  }
  return false;
}

}  // namespace outcrop
