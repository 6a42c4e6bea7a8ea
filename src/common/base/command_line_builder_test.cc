/*
 * Pins the exact command line text, including the space that follows the last pair.
 */
#include "src/common/base/command_line_builder.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CommandLineBuilderTest, KeyOrderQuotingAndEscaping) {
  // The options are listed out of order on purpose, as the expected text has them sorted.
  CommandLineMap m{
      {"pseudo-protocol", "nimbrel://client/windowActive?x=1"}, {"from", "1002"}, {"silent", ""}};
  EXPECT_EQ(
      BuildCommandLineUtf8(m),
      "--from \"1002\" --pseudo-protocol \"nimbrel://client/windowActive?x=1\" --silent \"\" ");
  // The value is C:\a"b, and both special characters gain a backslash.
  EXPECT_EQ(BuildCommandLineUtf8({{"path", "C:\\a\"b"}}), "--path \"C:\\\\a\\\"b\" ");
  EXPECT_EQ(BuildCommandLine({{"n", "中"}}), L"--n \"中\" ");
  EXPECT_EQ(BuildCommandLineUtf8({}), "");
}

}  // namespace
}  // namespace base
