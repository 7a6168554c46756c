/*
 * Ties each key spelling to a place in a StepConfig, so that decoders need not know the record's
 * layout. A lookup goes by scope and column to a row, and the row's slot function then gives the
 * address inside the record passed to it. Rows are static and can be pointed to for good, but a
 * slot lasts only as long as its record.
 */
#include "params/fields.h"

#include "http/message.h"

namespace outcrop {
namespace {

// "Threshold" must stay ahead of its own fields: MapForm learns from that row whether to skip
// them.
const BindField kFields[] = {
    {"demo", "Demo", "demo", KeyScope::kRecord, [](StepConfig& c) -> FieldSlot { return &c.Demo; }},
    {"Port", "Port", "port", KeyScope::kRecord, [](StepConfig& c) -> FieldSlot { return &c.Port; }},
    {"threshold", "Threshold", "threshold", KeyScope::kRecord,
     [](StepConfig& c) -> FieldSlot { return &c.Threshold; }},
    {"thresh", "Thresh", "thresh", KeyScope::kThreshold,
     [](StepConfig& c) -> FieldSlot { return &c.Threshold.Thresh; }},
    {"maxvalue", "Maxvalue", "maxvalue", KeyScope::kThreshold,
     [](StepConfig& c) -> FieldSlot { return &c.Threshold.Maxvalue; }},
    {"threshold_type", "ThresholdType", "thresholdtype", KeyScope::kThreshold,
     [](StepConfig& c) -> FieldSlot { return &c.Threshold.ThresholdType; }},
    {"contour_index", "ContourIndex", "contourindex", KeyScope::kRecord,
     [](StepConfig& c) -> FieldSlot { return &c.ContourIndex; }},
    {"dir", "Dir", "dir", KeyScope::kRecord, [](StepConfig& c) -> FieldSlot { return &c.Dir; }},
};

std::string_view KeyOf(const BindField& f, KeyColumn column) {
  switch (column) {
    case KeyColumn::kJson:
      return f.json;
    case KeyColumn::kName:
      return f.name;
    case KeyColumn::kYaml:
      return f.yaml;
  }
  return {};
}

}  // namespace

std::span<const BindField> BindFields() { return kFields; }

bool IsThresholdField(const BindField& field) {
  StepConfig probe;  // only to ask the field for the type of its slot
  return IsThresholdSlot(field.slot(probe));
}

const BindField* FindBindField(KeyScope scope, std::string_view key, KeyColumn column,
                               KeyMatch match) {
  // The exact pass covers the whole table before any folding, so an exact spelling wins. JSON key
  // "port" misses "Port" here and is found only by the second pass.
  for (const BindField& f : kFields)
    if (f.scope == scope && KeyOf(f, column) == key) return &f;
  if (match == KeyMatch::kExact) return nullptr;
  for (const BindField& f : kFields)
    if (f.scope == scope && EqualsIgnoreCase(KeyOf(f, column), key)) return &f;
  return nullptr;
}

}  // namespace outcrop
