// The tuned fields by name ("judge.held", "ground.dark_weight", ...), so that a run can override
// any of them without a rebuild: the program reads OUTCROP_TUNE at start-up, bench/scenes passes
// its --tune arguments there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/tuning.h"

namespace outcrop {

// Every field's name, in the records' order.
std::vector<std::string> TunedNames();

// A field's value; nullopt for a name that is no field.
std::optional<double> TunedValue(const Tuning& tuning, std::string_view name);

// Sets a field from its text; "" when it was set, else why not (no such field, not a number, not
// a whole number for a count).
std::string SetTuned(Tuning& tuning, std::string_view name, std::string_view value);

// The same for a list "NAME=VALUE;NAME=VALUE" (commas too); stops at the first error.
std::string SetTunedList(Tuning& tuning, std::string_view list);

}  // namespace outcrop
