/*
 * Pins down which entry names, link targets and entry sequences are accepted or refused, all in
 * memory with no file system access. P turns a literal into an EntryPath under POSIX rules, and
 * the link and guard tests feed those paths on to CheckLinkTarget and EntryGuard. Guard tests
 * depend on call order, because a link admitted earlier decides what happens to later entries.
 * Tests that pass no rules run under the build's native ones, so their cases have to hold on both
 * systems.
 */
#include "src/kits/sevenzip/plugin/entry_path.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace sevenzip::plugin {
namespace {

// The lexical rules shared by both systems ("x:y" is refused only under Windows rules).
EntryPath P(std::string_view name) {
  // POSIX rules are fixed here so that the Windows tests can build their inputs on either system;
  // a failed parse is reported with the name but does not stop the test.
  EntryPath path;
  EXPECT_TRUE(ParseEntryPath(name, &path, NameRules::kPosix).ok()) << name;
  return path;
}

TEST(EntryPathTest, SplitsOnBothSeparatorsAndDropsDots) {
  EXPECT_EQ(P("a/b\\c.txt").parts, (std::vector<std::string>{"a", "b", "c.txt"}));
  EXPECT_EQ(P("./a//./b/").parts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(P("dir/x:y..z").Joined(), "dir/x:y..z");
  EXPECT_TRUE(P(".").empty());
}

// "a/.." is refused although it would end in the output folder itself: a ".." component is enough,
// wherever it leads.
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
    // The link's depth sets how far a target may climb: "a/b/l" lies two folders down, so
    // "../../x" lands in the output folder and "../../../x" leaves it.
    EXPECT_EQ(CheckLinkTarget(P(c.link), c.target).ok(), c.allowed) << c.link << " -> " << c.target;
  }
}

TEST(EntryPathTest, GuardRefusesWritesThroughEarlierLinks) {
  EntryGuard guard;
  EXPECT_TRUE(guard.Admit(P("dir/file"), EntryKind::kFile, "").ok());
  EXPECT_TRUE(guard.Admit(P("link"), EntryKind::kSymlink, "dir").ok());
  // Shares only the leading letters "link" with the earlier link, so matching has to go by whole
  // components.
  EXPECT_TRUE(guard.Admit(P("linkish/file"), EntryKind::kFile, "").ok());
  EXPECT_EQ(guard.Admit(P("link/file"), EntryKind::kFile, "").code, EPERM);
  // The same path as the link itself: a file there would replace it.
  EXPECT_EQ(guard.Admit(P("link"), EntryKind::kFile, "").code, EPERM);
  EXPECT_EQ(guard.Admit(P("link/sub/x"), EntryKind::kDirectory, "").code, EPERM);
  EXPECT_EQ(guard.Admit(P("out"), EntryKind::kSymlink, "../x").code, EPERM);
}

// Names that are fine for Linux but that Windows would read as something else.
TEST(EntryPathTest, WindowsRulesRefuseNamesWindowsReadsOtherwise) {
  const char* hostile[] = {
      "CON",        "con.txt",       "sub/NUL",     "Aux.tar.gz", "COM1",
      "lpt9.log",   "COM\u00b9.txt", "LPT\u00b3",   "CONIN$",     "conout$.x",
      "CON .txt",   "prn",           "a.",          "dir./file",  "trailing ",
      ".. /escape", "... ",          "file:stream", "xy:z/w",     "file::$DATA",
      "a<b",        "b>a",           "q?",          "star*",      "pipe|",
      "quote\"",    "ctl\x01name",   "tab\tname",
  };
  for (const char* name : hostile) {
    EntryPath path;
    SzError err = ParseEntryPath(name, &path, NameRules::kWindows);
    EXPECT_EQ(err.code, EPERM) << name;
    // A refused name leaves no parts behind, even for "sub/NUL", whose first component is fine.
    EXPECT_TRUE(path.empty()) << name;
    EXPECT_TRUE(ParseEntryPath(name, &path, NameRules::kPosix).ok()) << name;
  }
  // Near misses that Windows takes as written.
  for (const char* name : {"CONSOLE", "console.txt", "COM10", "LPT", "nul_file", "com1x.txt",
                           " leading space", ".hidden", "a.b.c", "dir/.config", "COM\u00b2x"}) {
    EntryPath path;
    EXPECT_TRUE(ParseEntryPath(name, &path, NameRules::kWindows).ok()) << name;
  }
}

TEST(EntryPathTest, WindowsRulesCheckLinkTargetsToo) {
  for (const char* target : {".. ", "NUL", "sub/CON.txt", "ab:stream", "a/b."}) {
    EXPECT_EQ(CheckLinkTarget(P("d/l"), target, NameRules::kWindows).code, EPERM) << target;
    // The same targets pass here because POSIX takes ".. " or "a/b." as ordinary names.
    EXPECT_TRUE(CheckLinkTarget(P("d/l"), target, NameRules::kPosix).ok()) << target;
  }
  EXPECT_TRUE(CheckLinkTarget(P("d/l"), "../file.txt", NameRules::kWindows).ok());
}

TEST(EntryPathTest, WindowsGuardIgnoresCase) {
  EntryGuard windows(NameRules::kWindows);
  EXPECT_TRUE(windows.Admit(P("Link"), EntryKind::kSymlink, "dir").ok());
  EXPECT_EQ(windows.Admit(P("LINK/file"), EntryKind::kFile, "").code, EPERM);
  EXPECT_EQ(windows.Admit(P("link"), EntryKind::kFile, "").code, EPERM);
  EntryGuard posix(NameRules::kPosix);
  EXPECT_TRUE(posix.Admit(P("Link"), EntryKind::kSymlink, "dir").ok());
  EXPECT_TRUE(posix.Admit(P("LINK/file"), EntryKind::kFile, "").ok());
}

}  // namespace
}  // namespace sevenzip::plugin
