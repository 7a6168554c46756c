/*
 * Checks encoding and decoding against fixed texts as well as against each other, since a round
 * trip alone would miss an error made alike in both directions. Malformed texts cover length,
 * alphabet and misplaced padding. AllBase64Characters is held to its looser rule, which ignores
 * where padding stands.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace outcrop {
namespace {

struct Vector {
  const char* bytes;
  const char* text;
};

// The test vectors of RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(Base64Encode(v.bytes), v.text) << "bytes \"" << v.bytes << "\"";
    EXPECT_EQ(Base64Decode(v.text), std::optional<std::string>(v.bytes)) << "text " << v.text;
  }
}

TEST(Base64, EncodeToAppendsAfterExistingText) {
  std::string out = "prefix:";
  Base64EncodeTo("foobar", out);
  EXPECT_EQ(out, "prefix:Zm9vYmFy");
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The step is 1 below length 8 and grows after that, so short lengths are all tried and longer
  // ones sampled.
  for (size_t n = 0; n <= all.size(); n += 1 + n / 8) {
    std::string bytes = all.substr(all.size() - n);  // ends in 0xFF, the bytes that reach '/'
    std::string text = Base64Encode(bytes);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    EXPECT_EQ(Base64Decode(text), bytes) << n;
    EXPECT_TRUE(AllBase64Characters(text)) << n;
  }
  // The 24 bits split into 62, 63, 62, 63, the two indexes whose characters are neither letters
  // nor digits.
  EXPECT_EQ(Base64Encode("\xfb\xff\xbf"), "+/+/");
}

TEST(Base64, DecodeRefusesMalformedText) {
  // The first four fail on length; the rest have a multiple of four and reach the per-character
  // checks.
  for (const char* bad : {"Zg=", "Zm9vY", "Zm9v\n", "Zm 9v", "Zm-v", "Zm_v", "=Zm9",
                          "Z===", "====", "Zg==Zm9v", "Zm=v"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(Base64, OnlyTheAlphabetAndPaddingAreBase64Characters) {
  const struct {
    // A std::string built with a length keeps what follows an embedded NUL.
    std::string text;
    bool all;
  } cases[] = {
      {"", true},           {"Zm9v+/==", true},     {"====", true},
      {"Zm9v\n", false},   {"Zm 9v", false},       {"Zm-v_", false},
      {"\"", false},       {"<&>", false},         {std::string("Zm\0v", 4), false},
      {"\xc3\xa9", false}, {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllBase64Characters(c.text), c.all) << c.text;
}

}  // namespace
}  // namespace outcrop
