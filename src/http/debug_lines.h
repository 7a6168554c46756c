// The HTTP layer's debug-mode console lines (start-up warnings, routes, listening address,
// redirects), and the listening error, which every mode writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"

namespace outcrop {

inline constexpr std::string_view kDebugTag = "[OUTCROP-debug] ";

// text under the debug tag, with a line end added when it lacks one.
std::string DebugText(std::string_view text);
// "GET    /picture                  --> outcrop/control.picture (3 handlers)"
std::string RouteLine(const Route& route);

// Each writes its text on standard output when the mode is debug, and nothing otherwise.
void PrintEngineWarnings();
void PrintRoute(const Route& route);
void PrintProxyWarning();
void PrintListening(const std::vector<std::string>& addresses);
void PrintRedirect(int status, const std::string& path, const std::string& location);

// The listener's error on standard error: under the debug tag in debug mode, plain otherwise.
void PrintListenError(std::string_view error);

}  // namespace outcrop
