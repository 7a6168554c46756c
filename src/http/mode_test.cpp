/*
 * Tests the parsing of mode names on its own, then the path from the environment variable to the
 * process-wide mode.
 */
#include "http/mode.h"

#include <gtest/gtest.h>

#include "support/platform.h"

namespace outcrop {
namespace {

TEST(ParseMode, AcceptsExactlyTheThreeNamesOrNothing) {
  struct Case {
    const char* value;
    std::optional<Mode> want;
  } cases[] = {
      {"", kDebugMode},        {"debug", kDebugMode},   {"release", kReleaseMode},
      {"test", kTestMode},     {"Release", std::nullopt}, {"DEBUG", std::nullopt},
      {" release", std::nullopt}, {"release\n", std::nullopt}, {"prod", std::nullopt},
  };
  // The quotes in the failure message make a stray blank or line end visible.
  for (const auto& c : cases) EXPECT_EQ(ParseMode(c.value), c.want) << '"' << c.value << '"';
}

// The variable and the mode outlive a single test, so both are put back after each one.
class ModeFromEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    testing::UnsetEnv(kModeVariable);
    SetMode(kDebugMode);
  }
};

TEST_F(ModeFromEnvironment, SetsTheNamedModeAndDebugWhenUnset) {
  testing::SetEnv(kModeVariable, "release");
  EXPECT_EQ(SetModeFromEnvironment(), std::nullopt);
  EXPECT_EQ(GetMode(), kReleaseMode);
  EXPECT_FALSE(IsDebugging());
  // The mode is still release here, so the debug seen below must come from the second call.
  testing::UnsetEnv(kModeVariable);
  EXPECT_EQ(SetModeFromEnvironment(), std::nullopt);
  EXPECT_TRUE(IsDebugging());
}

TEST_F(ModeFromEnvironment, RefusalNamesTheValueAndTheModes) {
  // A mode other than the default, so that the last check can tell "left alone" from "reset to
  // debug".
  SetMode(kTestMode);
  // The escape character must come back as the visible text \x1b.
  testing::SetEnv(kModeVariable, "Release\x1b");
  std::string refusal = SetModeFromEnvironment().value_or("");
  EXPECT_NE(refusal.find(R"("Release\x1b")"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("debug, release and test"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.back(), '\n');
  EXPECT_EQ(GetMode(), kTestMode);
}

}  // namespace
}  // namespace outcrop
