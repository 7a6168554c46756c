/*
 * Walks the field table and stores each form value through its field's slot, "Threshold" through
 * the JSON reader and the others through StoreText; absent keys are passed over.
 */
#include "params/form_values.h"

#include "params/body_forms.h"
#include "params/fields.h"
#include "params/scalars.h"

namespace outcrop {

bool MapForm(const FormValues& form, StepConfig& config) {
  bool threshold_whole = false;  // "Threshold" carried the sub-record as JSON text
  for (const BindField& field : BindFields()) {
    // The JSON text wins: with Threshold={"thresh":1} and Thresh=5, Thresh ends as 1.
    if (field.scope == KeyScope::kThreshold && threshold_whole) continue;
    std::string key(field.name);
    if (form.files.contains(key)) return false;
    auto it = form.first.find(key);
    if (it == form.first.end()) continue;
    FieldSlot slot = field.slot(config);
    if (IsThresholdSlot(slot)) {
      threshold_whole = true;
      if (!BindJsonThreshold(it->second, *std::get<Threshold*>(slot))) return false;
    } else if (!StoreText(slot, it->second)) {
      return false;
    }
  }
  return true;
}

}  // namespace outcrop
