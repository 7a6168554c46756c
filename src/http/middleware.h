// The two wrappers around every handler chain: the request logger (outermost, so it sees the
// final status and duration, a recovered failure included) and the failure recovery, which also
// writes the handler's answer, so that a client gone mid-answer is a failure it notes.
#pragma once

#include "http/context.h"

namespace outcrop {

void RequestLogger(Context& c);
void Recovery(Context& c);

}  // namespace outcrop
