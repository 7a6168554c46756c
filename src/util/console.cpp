#include "util/console.h"

#include <unistd.h>

#include <fmt/chrono.h>

#include <cerrno>
#include <ctime>

namespace outcrop {
namespace {

// write(2) may take less than it was given (a pipe near full, a signal); the rest follows at
// once, which keeps a line whole as long as the reader does not close the stream meanwhile.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteOut(std::string_view text) { WriteAll(1, text); }
void WriteErr(std::string_view text) { WriteAll(2, text); }

std::string LocalTimeText(std::chrono::system_clock::time_point t, std::string_view separator) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:%Y/%m/%d}{}{:%H:%M:%S}", tm, separator, tm);
}

}  // namespace outcrop
