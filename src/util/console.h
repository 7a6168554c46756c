// One writer per console stream: each line or entry goes out in a single write(2) straight to the
// file descriptor, so lines of concurrent requests never interleave and nothing waits in a buffer.
#pragma once

#include <string_view>

namespace outcrop {

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

}  // namespace outcrop
