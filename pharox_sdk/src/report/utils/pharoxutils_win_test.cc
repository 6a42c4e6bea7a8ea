// Windows reads text that is not UTF-8 in the system's ANSI code page.
#include "pharox_sdk/src/report/utils/pharoxutils.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace pharox {
namespace {

TEST(PharoxUtilsWinTest, NormalisationReadsTheSystemCodePage) {
  struct Case {
    UINT code_page;
    std::string in;
    std::string out;
  } cases[] = {
      {936, "keep \xE4\xB8\xAD", "keep \xE4\xB8\xAD"},
      {936, "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
      {936, "\xFF\xFF", kInvalidUtf8Text},
      {1252, "keep \xE4\xB8\xAD", "keep \xE4\xB8\xAD"},
      {1252, "\xC4\xE3\xBA\xC3", "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83"},  // ÄãºÃ
      {1252, "caf\xE9", "caf\xC3\xA9"},
  };
  const UINT code_page = GetACP();
  int checked = 0;
  for (const Case& c : cases) {
    if (c.code_page != code_page)
      continue;
    EXPECT_EQ(NormalizeUtf8(c.in), c.out) << c.in;
    ++checked;
  }
  if (checked == 0)
    GTEST_SKIP() << "no expected texts for code page " << code_page;
}

// Whatever the code page, a byte it cannot read fails the whole conversion instead of turning
// into a replacement character.
TEST(PharoxUtilsWinTest, UnreadableBytesFailTheConversion) {
  CPINFOEXW info{};
  ASSERT_TRUE(GetCPInfoExW(CP_ACP, 0, &info));
  std::string out = "untouched";
  if (info.MaxCharSize > 1) {
    // A lead byte at the very end has no trail byte.
    for (int b = 0x81; b <= 0xFE; ++b) {
      if (IsDBCSLeadByte(static_cast<BYTE>(b))) {
        EXPECT_FALSE(AnsiToUtf8(std::string("a") + static_cast<char>(b), &out));
        break;
      }
    }
  }
  EXPECT_TRUE(AnsiToUtf8("plain", &out));
  EXPECT_EQ(out, "plain");
}

}  // namespace
}  // namespace pharox
