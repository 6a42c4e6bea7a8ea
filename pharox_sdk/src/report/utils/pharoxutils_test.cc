#include "pharox_sdk/src/report/utils/pharoxutils.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace pharox {
namespace {

TEST(PharoxUtilsTest, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xE0\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xE4\xB8", false},                 // truncated
      {"\x80", false},                     // stray continuation
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(PharoxUtilsTest, GuidsAreUpperCaseAndFresh) {
  // A set drops duplicates, so a repeated GUID would leave fewer than 20 entries. An empty result,
  // as given when random bytes fail, would already miss the pattern.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string guid = NewGuidText();
    EXPECT_TRUE(std::regex_match(
        guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace pharox
