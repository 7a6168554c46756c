// The handler of POST /SaveParam: binds the request like every step and answers "ok"; the
// parameters themselves are kept by the page, not here.
#pragma once

#include "http/context.h"

namespace outcrop {

void SaveParam(Context& c);

}  // namespace outcrop
