// Serves one file of the working directory the way a standard file server does: content type by
// extension, Last-Modified, byte ranges (206/416) and conditional requests (304/412), read anew on
// every request.
#pragma once

#include <string>

#include "http/context.h"

namespace outcrop {

void ServeFile(Context& c, const std::string& path);

// The HTTP date of a time in seconds since the epoch ("Mon, 02 Jan 2006 15:04:05 GMT"), and back;
// ParseHttpDate gives -1 for text that is not an HTTP date.
std::string FormatHttpDate(long long seconds);
long long ParseHttpDate(const std::string& text);

}  // namespace outcrop
