// Linux reads text that is not UTF-8 in the product's code page, 936.
#include <gtest/gtest.h>

#include <string>

#include "pharox_sdk/src/report/utils/pharoxutils.h"

namespace pharox {
namespace {

TEST(PharoxUtilsTest, NormalisationReadsTheAnsiCodePage) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"keep \xE4\xB8\xAD", "keep \xE4\xB8\xAD"},
      {"\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好 in code page 936
      {"\xFF\xFF", kInvalidUtf8Text},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeUtf8(c.in), c.out);
}

}  // namespace
}  // namespace pharox
