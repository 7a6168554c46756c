/*
 * Pins down the exact output of the quoting and padding helpers, with a table of input and
 * expected text for the quoting and single checks for the widths.
 */
#include "http/console_text.h"

#include <gtest/gtest.h>

namespace outcrop {
namespace {

TEST(QuoteText, EscapesWhatCouldSteerTheTerminal) {
  // Raw string literals hold the expected text as it appears on the console, so \n there is a
  // backslash and a letter. The input with a NUL needs an explicit length, or it would end at that
  // byte.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/picture", R"("/picture")"},
      {"/a b?x=1&y=%20", R"("/a b?x=1&y=%20")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"del\x7f", R"("del\x7f")"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},  // printable UTF-8 stays
      {"\xff\xfe", R"("\xff\xfe")"},                                   // not UTF-8
      {"\xc3", R"("\xc3")"},                                           // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                                   // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                           // a surrogate
      {"\xc2\x9b", R"("\u009b")"},                                     // C1 control
      {"\xe2\x80\xae" "abc", R"("\u202eabc")"},                        // right-to-left override
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                         // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                    // emoji stays
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.want;
}

TEST(Pad, CountsCharactersNotBytes) {
  // Seven characters in eight bytes: width 13 needs six blanks, where counting bytes would give
  // five.
  EXPECT_EQ(PadLeft("512.3\xc2\xb5s", 13), "      512.3\xc2\xb5s");
  EXPECT_EQ(PadLeft("127.0.0.1", 15), "      127.0.0.1");
  EXPECT_EQ(PadRight("GET", 7), "GET    ");
  EXPECT_EQ(PadRight("CHECKOUTS", 7), "CHECKOUTS");  // never cut
  // Six bytes in all: two, three and one.
  EXPECT_EQ(CharCount("\xc2\xb5\xe4\xb8\xad" "a"), 3u);
}

}  // namespace
}  // namespace outcrop
