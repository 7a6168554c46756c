/*
 * Checks the console line and its two helpers against tables of inputs and exact expected text.
 * The loops use EXPECT_EQ, so one failing row does not hide the rows after it.
 */
#include "config/console_form.h"

#include <gtest/gtest.h>

#include <limits>

namespace outcrop {
namespace {

TEST(ConsoleForm, PrintsTheRecordInFieldOrder) {
  StepConfig typical;
  typical.Demo = "demo.png";
  typical.Threshold = {127, 255, 0};
  typical.ContourIndex = 2;

  // Type 9 has no name, so its place in the line stays empty and a blank stands before the inner
  // brace.
  StepConfig all_set;
  all_set.Demo = "in.jpg";
  all_set.Port = "9090";
  all_set.Threshold = {1e6f, 0.00001f, 9};
  all_set.ContourIndex = -1;
  all_set.Dir = "C:\\pics";

  StepConfig otsu;
  otsu.Threshold = {127.5f, 0.25f, 8};

  struct Case {
    StepConfig config;
    std::string line;
  } cases[] = {
      {typical, "{demo.png  {127 255 threshold-binary} 2 }"},
      {StepConfig{}, "{  {0 0 threshold-binary} 0 }"},
      {all_set, "{in.jpg 9090 {1e+06 1e-05 } -1 C:\\pics}"},
      {otsu, "{  {127.5 0.25 threshold-otsu} 0 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsoleForm(c.config), c.line);
}

// Codes are matched whole, not as flags: 9 is 8 + 1 and 24 is 8 + 16, yet both give an empty name.
TEST(ConsoleForm, NamesTheThresholdTypes) {
  struct Case {
    int64_t type;
    const char* name;
  } cases[] = {
      {0, "threshold-binary"},
      {1, "threshold-binary-inv"},
      {2, "threshold-trunc"},
      {3, "threshold-to-zero"},
      {4, "threshold-to-zero-inv"},
      {7, "threshold-mask"},
      {8, "threshold-otsu"},
      {16, "threshold-triangle"},
      {9, ""},
      {5, ""},
      {-1, ""},
      {24, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ThresholdTypeName(c.type), c.name) << c.type;
}

// The rows sit on both edges of the plain band: 0.0001 (exponent -4) and 999999 (exponent 5) print
// plainly, 0.00001 (-5) and 1e6 (6) in exponent form. Comparing text rather than numbers also lets
// NaN be checked and tells -0 from 0.
TEST(ConsoleForm, PrintsFloatsInTheirShortestForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0f, "-0"},
      {127, "127"},
      {-2.5f, "-2.5"},
      {0.1f, "0.1"},  // not the 0.100000001 a double would show
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {0.000123f, "0.000123"},
      {0.0000123f, "1.23e-05"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6f, "1e+06"},
      {1234567, "1.234567e+06"},
      {16777216, "1.6777216e+07"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortestFloat(c.value), c.text);
}

}  // namespace
}  // namespace outcrop
