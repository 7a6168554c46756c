/*
 * Pins the edges of the number conversions: the exact limits of each type, the spellings that must
 * be refused, and the split between values too small, which become zero, and values too large,
 * which give nothing.
 */
#include "params/scalars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace outcrop {
namespace {

TEST(ScalarsTest, Int64ReadsDecimalDigitsWithASign) {
  EXPECT_EQ(ParseInt64("42"), 42);
  EXPECT_EQ(ParseInt64("+7"), 7);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ParseInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  for (const char* bad :
       {"", "-", "+", "+-1", "9223372036854775808", "1.0", " 1", "1 ", "0x10", "1e2"})
    EXPECT_EQ(ParseInt64(bad), std::nullopt) << bad;
}

TEST(ScalarsTest, Float32ReadsDecimalNumbers) {
  EXPECT_EQ(ParseFloat32("127"), 127.0f);
  EXPECT_EQ(ParseFloat32("+.5"), 0.5f);
  EXPECT_EQ(ParseFloat32("5."), 5.0f);
  EXPECT_EQ(ParseFloat32("-2.5E1"), -25.0f);
  // This text lies slightly above the largest float but rounds down to it; 3.4028236e38 in the
  // list below rounds past it.
  EXPECT_EQ(ParseFloat32("3.4028235e38"), std::numeric_limits<float>::max());
  // Too small for a float is zero; too large is no value.
  EXPECT_EQ(ParseFloat32("1e-50"), 0.0f);
  EXPECT_EQ(ParseFloat32("0.000000000000000000000000000000000000000000000000001"), 0.0f);
  // The huge exponent must saturate rather than wrap, or its sign could be lost.
  EXPECT_EQ(ParseFloat32("1e-99999999999999999999"), 0.0f);
  for (const char* bad :
       {"", ".", "e5", "1e", "1e+", "3.4028236e38", "1e39", "1e99999999999999999999", "inf", "nan",
        "0x1p3", " 1", "1,5", "--1", "+-1"})
    EXPECT_EQ(ParseFloat32(bad), std::nullopt) << bad;
}

TEST(ScalarsTest, Float32FromDoubleChecksTheRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  EXPECT_EQ(Float32From(255.5), 255.5f);
  EXPECT_EQ(Float32From(static_cast<double>(kMax) * (1 + 1e-9)), kMax);  // rounds down to it
  EXPECT_EQ(Float32From(-1e39), std::nullopt);
  // The exact halfway point is the first value refused.
  EXPECT_EQ(Float32From(0x1.ffffffp+127), std::nullopt);
  EXPECT_TRUE(std::isinf(*Float32From(HUGE_VAL)));
  EXPECT_TRUE(std::isnan(*Float32From(NAN)));
}

}  // namespace
}  // namespace outcrop
