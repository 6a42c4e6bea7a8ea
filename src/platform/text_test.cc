#include "src/platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextTest, Utf8WideRoundTrip) {
  const std::string cases[] = {"", "plain", "立即安装", "emoji \xF0\x9F\x98\x80 end"};
  for (const std::string& s : cases)
    EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s) << s;
  EXPECT_EQ(Utf8ToWide("\xE7\xAB\x8B").size(), 1u);
}

TEST(TextTest, InvalidUtf8BecomesReplacement) {
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), std::wstring(L"\xFFFD\xFFFD"));  // overlong
  EXPECT_EQ(Utf8ToWide("\xE7\xAB"), std::wstring(L"\xFFFD\xFFFD"));  // truncated
}

TEST(TextTest, Utf16LeKeepsSurrogatePairs) {
  std::wstring w = L"A\U0001F600";
  std::vector<uint8_t> bytes = WideToUtf16Le(w);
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

}  // namespace
}  // namespace platform
