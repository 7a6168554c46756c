// One writer per console stream: each line or entry goes out in a single write straight to the
// stream's descriptor, so lines of concurrent requests never interleave and nothing waits in a
// buffer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace outcrop {

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// Local time as the console shows it: "2006/01/02 - 15:04:05", or with another text between date
// and time.
std::string LocalTimeText(std::chrono::system_clock::time_point t,
                          std::string_view separator = " - ");

}  // namespace outcrop
