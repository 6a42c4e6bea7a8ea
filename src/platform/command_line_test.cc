/*
 * Checks the Windows argument rules from both sides: a table of raw command lines with the
 * arguments SplitCommandLine must yield, and a round trip showing that QuoteArgument produces text
 * which SplitCommandLine turns back into the same argument.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/process.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(SplitCommandLineTest, WindowsRules) {
  // Before a quote, each pair of backslashes becomes one, and an odd one left over makes the quote
  // literal. So \\"b c" gives \b c, while \\\"d gives \"d. The first argument follows simpler
  // rules: in "prog"" a the name ends at the second quote, and the third opens a new argument.
  const SplitCase cases[] = {
      {L"", {}},
      {L"prog", {L"prog"}},
      {L"prog a  b\tc ", {L"prog", L"a", L"b", L"c"}},
      {L"prog a\rb\nc", {L"prog", L"a\rb\nc"}},  // only blanks and tabs separate
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog x\"y z\"w", {L"prog", L"xy zw"}},
      {L"prog \"open", {L"prog", L"open"}},
      {L"prog a \"", {L"prog", L"a", L""}},
      {L"prog \"\" \"\"", {L"prog", L"", L""}},
      // Backslashes are literal unless they precede a quote.
      {L"prog a\\b c\\\\d e\\\\\\f", {L"prog", L"a\\b", L"c\\\\d", L"e\\\\\\f"}},
      {L"prog \"a\\b\" \"c\\\\\"", {L"prog", L"a\\b", L"c\\"}},
      {L"prog \\\"a \\\\\"b c\" \\\\\\\"d", {L"prog", L"\"a", L"\\b c", L"\\\"d"}},
      {L"prog \"x\\\" y\" z", {L"prog", L"x\" y", L"z"}},
      // Runs of quotes outside a quoted part: every third one is literal.
      {L"prog a\"\"b c", {L"prog", L"ab", L"c"}},
      {L"prog a\"\"\"b c", {L"prog", L"a\"b", L"c"}},
      {L"prog a\"\"\"\" b\" c", {L"prog", L"a\" b", L"c"}},
      // Inside quotes "" is a literal quote and closes the quoted part.
      {L"prog \"a\"\"b c\"", {L"prog", L"a\"b", L"c"}},
      {L"prog \"a\"\" b", {L"prog", L"a\"", L"b"}},
      {L"prog \"a\"\"\" b\" c", {L"prog", L"a\" b", L"c"}},
      {L"prog \"x \\\\\"\"\"\\\\\" y", {L"prog", L"x \\\"\\", L"y"}},
      // The program name knows only quotes.
      {L"C:\\dir\\\"x\"y z", {L"C:\\dir\\\"x\"y", L"z"}},
      {L"\"C:\\Program Files\\a.exe\" --x=1", {L"C:\\Program Files\\a.exe", L"--x=1"}},
      {L"\"C:\\dir\\\" a", {L"C:\\dir\\", L"a"}},
      {L"\"prog\"arg\" two\" three", {L"prog", L"arg two", L"three"}},
      {L"\"prog\"\" a ", {L"prog", L" a "}},
      {L"\"prog\"\"\" a", {L"prog", L"", L"a"}},
      {L" \"a\"b c", {L"", L"ab", L"c"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_THAT(SplitCommandLine(c.line), ElementsAreArray(c.args)) << WideToUtf8(c.line);
  }
}

TEST(SplitCommandLineTest, QuoteArgumentRoundTrips) {
  const std::wstring args[] = {L"plain",   L"",        L"two words",     L"tab\there",
                               L"q\"uote", L"trail\\", L"trail space\\", L"\\\\server\\share dir\\",
                               L"a\\\"b",  L"\"\"",    L"x\\\\\"y z",    L"\u4e2d\u6587 \u00e9"};
  for (const std::wstring& a : args) {
    // The argument goes second because the program name is parsed without backslash escapes, so
    // quoting would not survive there.
    std::wstring line = L"prog " + QuoteArgument(a);
    EXPECT_THAT(SplitCommandLine(line), ElementsAre(L"prog", a)) << WideToUtf8(line);
  }
  // The round trip would also pass if everything were quoted; these pin that quotes are added only
  // when needed.
  EXPECT_EQ(QuoteArgument(L"plain"), L"plain");
  EXPECT_EQ(QuoteArgument(L"a b"), L"\"a b\"");
}

}  // namespace
}  // namespace platform
