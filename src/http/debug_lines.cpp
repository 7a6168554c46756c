/*
 * Builds the console lines and writes them. The debug lines pass through DebugPrint, which checks
 * the mode at the time of the call and has DebugText add the tag and the line end. The listening
 * error bypasses that check and goes to standard error in every mode.
 */
#include "http/debug_lines.h"

#include "http/console_text.h"
#include "http/mode.h"
#include "util/console.h"

namespace outcrop {
namespace {

void DebugPrint(std::string_view text) {
  if (IsDebugging()) WriteOut(DebugText(text));
}

}  // namespace

std::string DebugText(std::string_view text) {
  std::string out = std::string(kDebugTag) + std::string(text);
  // The tag is already in the string, so back() is valid even for empty text. Line ends already
  // there are kept, however many.
  if (out.back() != '\n') out += '\n';
  return out;
}

std::string RouteLine(const Route& route) {
  // The columns are minimum widths: a longer method or path pushes the rest to the right and is
  // not cut.
  return PadRight(route.method, 6) + " " + PadRight(route.path, 25) + " --> " + route.handler_name +
         " (" + std::to_string(route.chain.size()) + " handlers)\n";
}

void PrintEngineWarnings() {
  DebugPrint(
      "[WARNING] Creating an Engine instance with the Logger and Recovery middleware already "
      "attached.\n\n");
  DebugPrint(
      "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - from the environment:\tOUTCROP_MODE=release\n"
      " - from code:\toutcrop::SetMode(outcrop::kReleaseMode)\n\n");
}

void PrintRoute(const Route& route) { DebugPrint(RouteLine(route)); }

void PrintProxyWarning() {
  DebugPrint(
      "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
      "Client addresses are taken from X-Forwarded-For and X-Real-IP as sent; see \"Trusted "
      "proxies\" in README.md.\n");
}

void PrintListening(const std::vector<std::string>& addresses) {
  std::string joined;
  // The separator goes before every address but the first; an empty first address would also leave
  // the second without one.
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  DebugPrint("Listening and serving HTTP on " + joined + "\n");
}

void PrintRedirect(int status, const std::string& path, const std::string& location) {
  // No line end here; DebugText supplies it.
  DebugPrint("redirecting request " + std::to_string(status) + ": " + path + " --> " + location);
}

void PrintListenError(std::string_view error) {
  std::string text = "[ERROR] " + std::string(error);
  WriteErr(IsDebugging() ? DebugText(text) : text + "\n");
}

}  // namespace outcrop
