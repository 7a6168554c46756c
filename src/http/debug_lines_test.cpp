/*
 * Checks the text of the debug lines through the two functions that return it, so no console
 * output or mode is involved.
 */
#include "http/debug_lines.h"

#include <gtest/gtest.h>

namespace outcrop {
namespace {

TEST(DebugText, TagOnTheFirstLineAndOneLineEnd) {
  EXPECT_EQ(DebugText("redirecting request 307: /load --> /load?x=1"),
            "[OUTCROP-debug] redirecting request 307: /load --> /load?x=1\n");
  EXPECT_EQ(DebugText("Listening and serving HTTP on 127.0.0.1:8080\n"),
            "[OUTCROP-debug] Listening and serving HTTP on 127.0.0.1:8080\n");
  // Both line ends survive, and the second line carries no tag.
  EXPECT_EQ(DebugText("[WARNING] first\nsecond\n\n"), "[OUTCROP-debug] [WARNING] first\nsecond\n\n");
}

TEST(RouteLine, MethodAndPathInTheirColumns) {
  // Three empty handlers suffice, as only the chain's length is read.
  Route route{"POST", "/ContourArea", "outcrop/control.ContourArea", HandlerChain(3)};
  EXPECT_EQ(RouteLine(route),
            "POST   /ContourArea              --> outcrop/control.ContourArea (3 handlers)\n");
  // The path has 30 characters against a column of 25.
  route = {"GET", "/a-path-longer-than-the-column", "h", HandlerChain(2)};
  EXPECT_EQ(RouteLine(route), "GET    /a-path-longer-than-the-column --> h (2 handlers)\n");
}

}  // namespace
}  // namespace outcrop
