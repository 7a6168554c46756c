// The two wrappers around every handler chain: the request logger (outermost, so it sees the
// final status and duration, a recovered failure included) and the failure recovery.
#pragma once

#include "http/context.h"

namespace outcrop {

void RequestLogger(Context& c);
void Recovery(Context& c);

}  // namespace outcrop
