// The service mode: whether the HTTP layer writes its debug lines and how much a recovery entry
// holds. Read once at start from the OUTCROP_MODE environment variable; code may set it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace outcrop {

// Unscoped so that code sets it as outcrop::SetMode(outcrop::kReleaseMode).
enum Mode { kDebugMode, kReleaseMode, kTestMode };

inline constexpr char kModeVariable[] = "OUTCROP_MODE";

void SetMode(Mode mode);
Mode GetMode();
bool IsDebugging();

// "" and "debug" give debug, "release" and "test" their modes; anything else (letter case
// counts) nullopt.
std::optional<Mode> ParseMode(std::string_view value);

// Sets the mode from OUTCROP_MODE. Returns nullopt on success, or, for a value that names no mode,
// the refusal to write before the process stops (the mode is then left as it was).
[[nodiscard]] std::optional<std::string> SetModeFromEnvironment();

}  // namespace outcrop
