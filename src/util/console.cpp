/*
 * Sends text to descriptors 1 and 2, and formats local time to the second.
 */
#include "util/console.h"

#include <fmt/chrono.h>

#include <ctime>

#include "util/platform.h"

namespace outcrop {

void WriteOut(std::string_view text) { WriteStream(1, text); }
void WriteErr(std::string_view text) { WriteStream(2, text); }

std::string LocalTimeText(std::chrono::system_clock::time_point t, std::string_view separator) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // fmt::localtime returns its own tm, unlike std::localtime, which shares a static one.
  std::tm tm = fmt::localtime(secs);
  return fmt::format("{:%Y/%m/%d}{}{:%H:%M:%S}", tm, separator, tm);
}

}  // namespace outcrop
