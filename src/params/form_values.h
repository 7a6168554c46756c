// The values of a query, URL-encoded or multipart form, and the rule that maps them onto the
// record: fields in record order, the first value of a key, and a stop at the first field whose
// value does not read.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "config/step_config.h"

namespace outcrop {

struct FormValues {
  std::unordered_map<std::string, std::string> first;  // the first value given under each key
  std::unordered_set<std::string> files;               // keys under which a file part came

  void Add(std::string key, std::string value) {
    first.try_emplace(std::move(key), std::move(value));
  }
};

// False when a field's value did not read; that field and the ones after it keep their values.
bool MapForm(const FormValues& form, StepConfig& config);

}  // namespace outcrop
