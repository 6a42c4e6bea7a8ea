/*
 * Checks DecodeBody against a table of bytes, charsets and expected texts.
 */
#include "src/common/net/text_decode.h"

#include <gtest/gtest.h>

namespace net {
namespace {

// The literals with the invalid byte are split in two because a hex escape would otherwise take
// the following "c" as one more digit.
TEST(DecodeBodyTest, Cases) {
  struct Case {
    std::string bytes;
    const char* charset;
    std::wstring expected;
  } cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", "utf-8", L"\u4E2D\u6587"},
      {"\xE4\xB8\xAD", "UTF-8;", L"\u4E2D"},
      {"\xD6\xD0\xCE\xC4", "gbk", L"\u4E2D\u6587"},
      {"\xD6\xD0\xCE\xC4", "gb2312", L"\u4E2D\u6587"},  // any non-UTF-8 charset: ANSI
      {"ab\xFF"
       "c",
       "gbk",
       L"ab\uFFFD"
       L"c"},  // invalid byte replaced, rest kept
      {"", "utf-8", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeBody(c.bytes, c.charset), c.expected) << c.charset;
}

}  // namespace
}  // namespace net
