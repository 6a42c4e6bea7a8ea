/*
 * Checks the text helpers through their public functions, mostly with small tables of inputs and
 * expected results. The conversion tests cover well-formed text, malformed UTF-8 and surrogate
 * pairs, and allow for the two systems replacing a truncated sequence differently. The remaining
 * tests cover case, prefixes, trimming and hex digits, including empty input and non-ASCII bytes.
 */
#include "src/platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextTest, Utf8WideRoundTrip) {
  // The cases cover characters of one, three and four UTF-8 bytes, besides the empty string.
  const std::string cases[] = {"", "plain", "立即安装", "emoji \xF0\x9F\x98\x80 end"};
  for (const std::string& s : cases)
    EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s) << s;
  // Three bytes, E7 AB 8B, make the single code point U+7ACB, which fits one wchar_t on either
  // system.
  EXPECT_EQ(Utf8ToWide("\xE7\xAB\x8B").size(), 1u);
}

TEST(TextTest, InvalidUtf8BecomesReplacement) {
  // The literals are split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), std::wstring(L"\xFFFD\xFFFD"));  // overlong
#ifdef _WIN32
  // Code page 65001 replaces a truncated sequence as a whole (the Unicode "maximal subpart").
  EXPECT_EQ(Utf8ToWide("\xE7\xAB"), std::wstring(L"\xFFFD"));  // truncated
#else
  // E7 lacks its third byte and is replaced alone; AB can't start a sequence, so it becomes a
  // second replacement.
  EXPECT_EQ(Utf8ToWide("\xE7\xAB"), std::wstring(L"\xFFFD\xFFFD"));  // truncated
#endif
}

TEST(TextTest, Utf16LeKeepsSurrogatePairs) {
  std::wstring w = L"A\U0001F600";
  std::vector<uint8_t> bytes = WideToUtf16Le(w);
  // Two bytes for "A" and four for the surrogate pair. The pair's first unit, 0xD83D, is stored
  // low byte first, hence 3D and then D8.
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes[2], 0x3D);
  EXPECT_EQ(bytes[3], 0xD8);
  EXPECT_EQ(Utf16LeToWide(bytes.data(), bytes.size()), w);
}

TEST(TextTest, CaseFolding) {
  EXPECT_TRUE(EqualsIgnoreCase(L"NimbrelStore.EXE", L"nimbrelstore.exe"));
  EXPECT_FALSE(EqualsIgnoreCase(L"abc", L"abcd"));
  EXPECT_TRUE(EqualsIgnoreCaseAscii("NTFS", "ntfs"));
  EXPECT_FALSE(EqualsIgnoreCaseAscii("NTFS", "FAT32"));
}

TEST(TextTest, PrefixTestsIgnoreCase) {
  struct Case {
    const char* s;
    const char* prefix;
    bool starts;
  } cases[] = {
      {"HTTP/1.1 200", "http/", true},
      {"Set-Cookie: a", "set-cookie:", true},
      {"http", "https", false},
      {"", "", true},
      {"x", "", true},
      {"Global\\x", "GLOBAL\\", true},
  };
  // Each row runs through both the byte and the wide form, which must agree on ASCII input.
  for (const Case& c : cases) {
    EXPECT_EQ(StartsWithIgnoreCaseAscii(c.s, c.prefix), c.starts) << c.s << " / " << c.prefix;
    EXPECT_EQ(StartsWithIgnoreCase(Utf8ToWide(c.s), Utf8ToWide(c.prefix)), c.starts)
        << c.s << " / " << c.prefix;
  }
  // The ASCII form compares other bytes exactly.
  EXPECT_FALSE(StartsWithIgnoreCaseAscii("\xC3\xA9t\xC3\xA9", "\xC3\x89"));
}

TEST(TextTest, TrimString) {
  struct Case {
    std::string_view in;
    std::string_view chars;
    std::string_view out;
  } cases[] = {
      {"  a b \r\n", kAsciiWhitespace, "a b"},
      {"\t\v\fx\f", kAsciiWhitespace, "x"},
      {" \t ", kAsciiWhitespace, ""},
      {"", kAsciiWhitespace, ""},
      {"\tkeep\t", " ", "\tkeep\t"},
      {std::string_view("id\0\0", 4), std::string_view(" \0", 2), "id"},
      {"\xC2\xA0x\xC2\xA0", kAsciiWhitespace, "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
  };
  // The row with NUL bytes gives explicit lengths, since a view built from a plain literal would
  // stop at the first NUL.
  for (const Case& c : cases)
    EXPECT_EQ(TrimString(c.in, c.chars), c.out) << c.in;
  EXPECT_EQ(TrimString(" x\n"), "x");
}

TEST(TextTest, AsciiCaseLeavesOtherBytes) {
  // C3 89 is a capital letter in UTF-8, yet it must stay as it is.
  EXPECT_EQ(ToLowerAscii("NVIDIA GeForce \xC3\x89 [09]"), "nvidia geforce \xC3\x89 [09]");
  EXPECT_EQ(ToUpperAscii("cn-zh_x \xC3\xA9"), "CN-ZH_X \xC3\xA9");
  EXPECT_EQ(ToUpperAscii(""), "");
}

TEST(TextTest, HexEncode) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  // 0x00 and 0x0F show that leading zeros are kept.
  EXPECT_EQ(HexEncode(bytes, sizeof(bytes)), "000FA5FF");
  EXPECT_EQ(HexEncode(bytes, sizeof(bytes), HexCase::kLower), "000fa5ff");
  EXPECT_EQ(HexEncode(bytes, 0), "");
}

}  // namespace
}  // namespace platform
