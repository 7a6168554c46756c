#include "http/binding/bind.h"

namespace outcrop {

// Placeholder until the body forms land: binds nothing.
bool Bind(const Request&, StepConfig&) { return false; }

}  // namespace outcrop
