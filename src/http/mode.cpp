/*
 * Keeps one mode for the whole process in an atomic, so threads can read it while another sets it.
 * It is debug until SetMode or the environment changes it.
 */
#include "http/mode.h"

#include <atomic>
#include <cstdlib>

#include "http/console_text.h"

namespace outcrop {
namespace {

std::atomic<Mode> current_mode{kDebugMode};

}  // namespace

void SetMode(Mode mode) { current_mode.store(mode); }
Mode GetMode() { return current_mode.load(); }
bool IsDebugging() { return GetMode() == kDebugMode; }

std::optional<Mode> ParseMode(std::string_view value) {
  if (value.empty() || value == "debug") return kDebugMode;
  if (value == "release") return kReleaseMode;
  if (value == "test") return kTestMode;
  return std::nullopt;
}

std::optional<std::string> SetModeFromEnvironment() {
  const char* raw = std::getenv(kModeVariable);
  // An unset variable becomes the empty string, which ParseMode takes as debug; a string_view must
  // not be built from null.
  std::string_view value = raw ? raw : "";
  auto mode = ParseMode(value);
  if (!mode)
    return "outcrop: unknown " + std::string(kModeVariable) + " " + QuoteText(value) +
           ": the accepted modes are debug, release and test (unset or empty means debug)\n";
  // Reached only for a known name, so a refusal leaves the mode alone.
  SetMode(*mode);
  return std::nullopt;
}

}  // namespace outcrop
