// Text on the real Win32 API: names compare as Windows compares them, and UTF-16 that is not
// well formed never leaks out.
#include <gtest/gtest.h>

#include "src/platform/text.h"

namespace platform {
namespace {

TEST(TextWinTest, CaseFoldingIsWindowsInvariantUpperCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  } cases[] = {
      {L"\u00C4rger", L"\u00E4RGER", true},                              // Latin-1
      {L"\u0416\u0438\u0442\u044C", L"\u0436\u0418\u0422\u042C", true},  // Cyrillic
      {L"stra\u00DFe", L"STRASSE", false},  // one unit to one unit only
      {L"\u4E2D\u6587", L"\u4E2D\u6587", true},
      {L"i", L"I", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
}

TEST(TextWinTest, LoneSurrogatesBecomeReplacement) {
  const std::wstring lone_high = std::wstring(L"a") + wchar_t(0xD800) + L"b";
  const std::wstring lone_low = std::wstring(1, wchar_t(0xDC00));
  EXPECT_EQ(WideToUtf8(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(lone_low), "\xEF\xBF\xBD");
  const uint8_t bytes[] = {0x00, 0xD8, 0x41, 0x00};
  EXPECT_EQ(Utf16LeToWide(bytes, sizeof(bytes)), std::wstring(L"\xFFFD"
                                                              L"A"));
  std::vector<uint8_t> out = WideToUtf16Le(lone_low);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFD, 0xFF}));
}

}  // namespace
}  // namespace platform
