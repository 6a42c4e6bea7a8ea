#include "src/kits/sevenzip/plugin/entry_path.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace sevenzip::plugin {
namespace {

EntryPath P(std::string_view name) {
  EntryPath path;
  EXPECT_TRUE(ParseEntryPath(name, &path).ok()) << name;
  return path;
}

TEST(EntryPathTest, SplitsOnBothSeparatorsAndDropsDots) {
  EXPECT_EQ(P("a/b\\c.txt").parts, (std::vector<std::string>{"a", "b", "c.txt"}));
  EXPECT_EQ(P("./a//./b/").parts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(P("dir/x:y..z").Joined(), "dir/x:y..z");
  EXPECT_TRUE(P(".").empty());
}

TEST(EntryPathTest, RefusesAbsoluteAndClimbingNames) {
  for (const char* name : {"/etc/passwd", "\\evil", "C:\\Windows\\x", "c:evil", "../evil",
                           "a/../../evil", "a/..", "a\\..\\..\\evil", "\\\\?\\C:\\x"}) {
    EntryPath path;
    SzError err = ParseEntryPath(name, &path);
    EXPECT_EQ(err.code, EPERM) << name;
    EXPECT_FALSE(err.message.empty());
  }
}

TEST(EntryPathTest, LinkTargets) {
  struct Case {
    const char* link;
    const char* target;
    bool allowed;
  } cases[] = {
      {"l", "file", true},
      {"l", "sub/dir/file", true},
      {"a/b/l", "../../x", true},
      {"a/l", "..", true},
      {"a/l", "./../a/./x", true},
      {"l", "..", false},
      {"l", "../x", false},
      {"a/b/l", "../../../x", false},
      {"l", "/etc/passwd", false},
      {"l", "C:/Windows", false},
      {"l", "", false},
      // A component before ".." may itself be a link ("up" -> ".."), so this is refused.
      {"x/l", "up/../..", false},
      {"l", "sub/..", false},
      {"a/l", "..\\..\\x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckLinkTarget(P(c.link), c.target).ok(), c.allowed) << c.link << " -> " << c.target;
  }
}

TEST(EntryPathTest, GuardRefusesWritesThroughEarlierLinks) {
  EntryGuard guard;
  EXPECT_TRUE(guard.Admit(P("dir/file"), EntryKind::kFile, "").ok());
  EXPECT_TRUE(guard.Admit(P("link"), EntryKind::kSymlink, "dir").ok());
  EXPECT_TRUE(guard.Admit(P("linkish/file"), EntryKind::kFile, "").ok());
  EXPECT_EQ(guard.Admit(P("link/file"), EntryKind::kFile, "").code, EPERM);
  EXPECT_EQ(guard.Admit(P("link"), EntryKind::kFile, "").code, EPERM);
  EXPECT_EQ(guard.Admit(P("link/sub/x"), EntryKind::kDirectory, "").code, EPERM);
  EXPECT_EQ(guard.Admit(P("out"), EntryKind::kSymlink, "../x").code, EPERM);
}

}  // namespace
}  // namespace sevenzip::plugin
