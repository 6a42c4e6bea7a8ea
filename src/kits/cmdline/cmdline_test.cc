/*
 * Checks the option parser through its public calls, covering both value syntaxes, error
 * collection, repeated options and the number readers. The parsers come from MakeParser, which
 * registers one option of each type. A test that needs independent results builds a new parser,
 * because values and errors accumulate in the object.
 */
#include "src/kits/cmdline/cmdline.h"

#include <gtest/gtest.h>

namespace cmdline {
namespace {

Parser MakeParser() {
  Parser p;
  p.Add("force-channel", Type::kUint64);
  p.Add("mode", Type::kInt);
  p.Add("from-source", Type::kString);
  return p;
}

TEST(CmdlineTest, BothSyntaxes) {
  Parser p = MakeParser();
  EXPECT_TRUE(p.Parse({"--mode", "2", "--force-channel=123", "--from-source={\"a\":1}"}));
  EXPECT_EQ(p.GetInt("mode"), 2);
  EXPECT_EQ(p.GetUint64("force-channel"), 123u);
  EXPECT_EQ(p.GetString("from-source"), "{\"a\":1}");
}

TEST(CmdlineTest, NextArgumentIsTheValueWhateverItLooksLike) {
  Parser p = MakeParser();
  // The second argument is consumed as the text of from-source, so it is not examined as an option
  // and mode stays unset.
  p.Parse({"--from-source", "--mode=2"});
  EXPECT_EQ(p.GetString("from-source"), "--mode=2");
  EXPECT_FALSE(p.Exist("mode"));
}

TEST(CmdlineTest, ErrorsAreCollectedAndIgnored) {
  struct Case {
    std::vector<std::string> args;
    bool mode_given;
  } cases[] = {
      {{"--mode=fast"}, false},
      {{"--mode="}, false},
      {{"--mode=2x"}, false},
      {{"--mode=99999999999"}, false},
      {{"--unknown=1", "--mode=1"}, true},
      {{"-m", "--mode=1"}, true},
      {{"stray", "--mode=1"}, true},
      {{"--mode"}, false},
  };
  for (const Case& c : cases) {
    Parser p = MakeParser();
    // Each row must report failure even where mode was read, since one collected error is enough.
    EXPECT_FALSE(p.Parse(c.args));
    EXPECT_FALSE(p.errors().empty());
    EXPECT_EQ(p.Exist("mode"), c.mode_given) << c.args[0];
  }
}

TEST(CmdlineTest, LaterOccurrenceOverwritesAndUnreadableKeepsEarlier) {
  Parser p = MakeParser();
  p.Parse({"--mode=1", "--mode=2"});
  EXPECT_EQ(p.GetInt("mode"), 2);
  Parser q = MakeParser();
  q.Parse({"--mode=1", "--mode=fast"});
  EXPECT_EQ(q.GetInt("mode"), 1);
}

TEST(CmdlineTest, TypedReads) {
  EXPECT_EQ(Parser::ReadInt("-5"), -5);
  // from_chars takes a minus sign for signed types but no plus sign.
  EXPECT_FALSE(Parser::ReadInt("+5"));
  EXPECT_FALSE(Parser::ReadUint64("-1"));
  EXPECT_EQ(Parser::ReadUint64("18446744073709551615"), UINT64_MAX);
  // One above the largest 64-bit value, so the read overflows and is refused.
  EXPECT_FALSE(Parser::ReadUint64("18446744073709551616"));
  Parser p = MakeParser();
  p.Parse({"--force-channel=7"});
  EXPECT_FALSE(p.GetInt("force-channel"));  // wrong type asked
}

}  // namespace
}  // namespace cmdline
