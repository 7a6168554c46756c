// Opens the user's default browser on an address, without a shell and without waiting for it.
// One of the two units that differ by platform.
#pragma once

#include <optional>
#include <string>

namespace outcrop {

// Starts `cmd /c start URL` on Windows, `xdg-open URL` (found on PATH) elsewhere. Returns the
// error text of starting it, or nullopt when it started. What the browser then does is not
// observed.
[[nodiscard]] std::optional<std::string> OpenBrowser(const std::string& url);

}  // namespace outcrop
