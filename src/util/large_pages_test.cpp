#include "util/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>

namespace outcrop {
namespace {

// "THPeligible" of the mapping that holds address, from /proc/self/smaps; -1 when not found.
int HugePageEligible(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return -1;
}

// Huge pages are asked for on Linux alone (a Windows build run under Wine would read the host's
// files here, but not its own memory map).
bool SystemGivesHugePagesOnRequest() {
#if !defined(__linux__)
  return false;
#endif
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(f, modes);
  return modes.find("[madvise]") != std::string::npos;
}

// A large picture made after the switch lies on memory marked for huge pages; a small one, and
// any picture made before, do not.
TEST(LargePagesTest, LargePicturesAreMarkedForHugePagesOnceSwitchedOn) {
  if (!SystemGivesHugePagesOnRequest())
    GTEST_SKIP() << "not Linux, or a system that gives huge pages always or never, not on "
                    "request";
  cv::Mat before(3000, 4000, CV_8UC3);
  PrepareMemoryForPictures();
  cv::Mat large(3000, 4000, CV_8UC3), small(100, 100, CV_8UC3);
  cv::Mat::setDefaultAllocator(cv::Mat::getStdAllocator());
  // The middle of each buffer: the edges may share a mapping with other memory.
  EXPECT_EQ(HugePageEligible(large.data + large.total() * 3 / 2), 1);
  EXPECT_EQ(HugePageEligible(before.data + before.total() * 3 / 2), 0);
  EXPECT_NE(HugePageEligible(small.data), 1);
  // Pixels work as before, and the buffer goes back to the allocator that made it.
  large.setTo(cv::Scalar(1, 2, 3));
  EXPECT_EQ(large.at<cv::Vec3b>(2999, 3999), cv::Vec3b(1, 2, 3));
  large.release();
}

}  // namespace
}  // namespace outcrop
