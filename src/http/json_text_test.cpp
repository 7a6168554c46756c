#include "http/json_text.h"

#include <gtest/gtest.h>

namespace outcrop {
namespace {

TEST(JsonTextTest, EscapesInTheHouseStyle) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href>&", R"("\u003ca href\u003e\u0026")"},
      {"\x7f", "\"\x7f\""},
      {"加载文件错误 é 😀", "\"加载文件错误 é 😀\""},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      // Each byte that starts no valid sequence is replaced on its own.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace outcrop
