/*
 * Runs the real Logger singleton through whole Start, write and Stop cycles and then checks the
 * text of the file it leaves. Stop has to come before the file is read, because it drains the
 * queue and joins the writer. The cases cover the exact record layout, the escaping of text
 * arguments, appending over two runs, many producers at once and a plain file standing where the
 * folder belongs.
 */
#include "src/common/base/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileText;

fs::path LogFolder() {
  return *platform::ToHostPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) +
                               L"\\Zedmont\\Nimbrel");
}

TEST(LoggerTest, RecordAndBannerFormats) {
  platform::ScopedPrefixForTesting prefix;
  Logger& log = Logger::Instance();
  log.Start("nimbrel_install");
  EXPECT_EQ(log.path(), LogFolder() / "nimbrel_install.log");
  NLOG("[cmd]: {}", "--mode=2");
  NLOG("{:.2f}%", 12.345);
  // Inside a lambda __FUNCTION__ is "operator()", which the log shows with a space before the
  // parentheses.
  [] { NLOG("inside"); }();
  log.Stop();
  std::string text = ReadFileText(LogFolder() / "nimbrel_install.log");
  const std::string rule(65, '=');
  // The prefix already ends in a space and the banner text adds another, hence two spaces before
  // "log start" in the pattern below.
  const std::string ts = R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
  std::regex expected("\n\n" + rule + "\n" + ts + " log start\n" + ts +
                      R"(\[\d+\.\d+\]\[TestBody\]: \[cmd\]: --mode=2)" + "\n" + ts +
                      R"(\[\d+\.\d+\]\[TestBody\]: 12\.35%)" + "\n" + ts +
                      R"(\[\d+\.\d+\]\[operator \(\)\]: inside)" + "\n" + ts + " log end\n" + rule +
                      "\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// A component name from a server once wrote "x\n[12-01 10:00:00.000] [1.1][Forged]: ok" as a
// line of its own.
TEST(LoggerTest, TextArgumentsCannotStartLines) {
  platform::ScopedPrefixForTesting prefix;
  Logger::Instance().Start("escaped");
  // Mixes the three escape forms: \n and \r have short names, while ESC and DEL become \x1b and
  // \x7f.
  const std::string forged = "x\n[12-01 10:00:00.000] [1.1][Forged]: ok\r\x1b[2J\x7f";
  NLOG("component: {}", forged);
  // The number 7 is not convertible to a string view, so it reaches fmt as an integer, while both
  // texts are escaped.
  NLOG("name: {} id: {} c: {}", std::string_view("a\nb"), 7, "\x01");
  NLOG("path: {} tab:{}", std::string(R"(C:\Program Files\Zedmont)"), "a\tb");
  Logger::Instance().Stop();
  std::string text = ReadFileText(LogFolder() / "escaped.log");
  EXPECT_THAT(text, testing::HasSubstr(
                        R"(: component: x\n[12-01 10:00:00.000] [1.1][Forged]: ok\r\x1b[2J\x7f)"
                        "\n"));
  EXPECT_THAT(text, testing::HasSubstr(R"(: name: a\nb id: 7 c: \x01)"
                                       "\n"));
  // The raw string ends before the tab because the log keeps a real tab character, while
  // backslashes in the path are not doubled.
  EXPECT_THAT(text, testing::HasSubstr(R"(: path: C:\Program Files\Zedmont tab:a)"
                                       "\tb\n"));
  // The start banner has two leading newlines, one after the rule and one from the writer, making
  // 4; the end banner has one inside and one from the writer, making 2.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 3 + 2);  // banners and 3 lines
}

TEST(LoggerTest, TwoRunsAppendBetweenTheirOwnBanners) {
  platform::ScopedPrefixForTesting prefix;
  for (int run = 0; run < 2; ++run) {
    Logger::Instance().Start("two_runs");
    NLOG("run {}", run);
    Logger::Instance().Stop();
  }
  // The logger is stopped here, so this line must be dropped and not saved for a later run.
  NLOG("after stop");
  std::string text = ReadFileText(LogFolder() / "two_runs.log");
  size_t start0 = text.find("log start");
  size_t run0 = text.find("run 0");
  size_t end0 = text.find("log end");
  // Searching from the first end banner skips the first run's start banner.
  size_t start1 = text.find("log start", end0);
  size_t run1 = text.find("run 1");
  size_t end1 = text.find("log end", start1);
  EXPECT_LT(start0, run0);
  EXPECT_LT(run0, end0);
  EXPECT_LT(end0, start1);
  EXPECT_LT(start1, run1);
  EXPECT_LT(run1, end1);
  // npos is the largest size_t, so the comparison above would also pass if the second end banner
  // were missing.
  EXPECT_NE(end1, std::string::npos);
  EXPECT_EQ(text.find("after stop"), std::string::npos);
}

TEST(LoggerTest, LinesQueuedFromManyThreadsLandBeforeTheEndBanner) {
  platform::ScopedPrefixForTesting prefix;
  Logger::Instance().Start("burst");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i)
        NLOG("t{} line {}", t, i);
    });
  }
  for (auto& th : threads)
    th.join();
  Logger::Instance().Stop();
  std::string text = ReadFileText(LogFolder() / "burst.log");
  size_t end = text.find("log end");
  ASSERT_NE(end, std::string::npos);
  size_t count = 0;
  // Each record contains " line " once, so 4 threads with 500 lines give 2000 matches; the step
  // past each match keeps the search moving.
  for (size_t pos = 0; (pos = text.find(" line ", pos)) != std::string::npos; ++pos) {
    EXPECT_LT(pos, end);
    ++count;
  }
  EXPECT_EQ(count, 2000u);
  // Each thread's lines keep their order.
  EXPECT_LT(text.find("t2 line 10\n"), text.find("t2 line 11\n"));
}

TEST(LoggerTest, RegularFileInTheFoldersPlaceIsReplaced) {
  platform::ScopedPrefixForTesting prefix;
  fs::path folder = LogFolder();
  // Creates just the parent, leaving the folder's own name free for the regular file written next.
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  Logger::Instance().Start("replaced");
  NLOG("hello");
  Logger::Instance().Stop();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_THAT(ReadFileText(folder / "replaced.log"), ::testing::HasSubstr("hello"));
}

}  // namespace
}  // namespace base
