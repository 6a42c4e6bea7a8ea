/*
 * Drives ShellOpen end to end with real child processes. A test child takes the opener's place
 * through NIMBREL_OPENER and writes its arguments, each ended by a zero byte, to a file that the
 * tests read back. That tells apart the ways a target can go: to the opener, straight to a new
 * process, or to a refusal that leaves no file.
 */
#include "src/platform/shell.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The child program stands in for the desktop opener and records the argv it was given.
class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = prefix_.path() / "opener-args.bin";
    setenv("NIMBREL_OPENER", PLATFORM_TEST_CHILD, 1);
    // The path travels in the environment because the opener's argument list is itself under test.
    setenv("PLATFORM_CHILD_RECORD", record_.c_str(), 1);
  }
  // Environment variables outlive the fixture, so they are cleared for the tests that follow.
  void TearDown() override {
    unsetenv("NIMBREL_OPENER");
    unsetenv("PLATFORM_CHILD_RECORD");
  }
  std::vector<std::string> Recorded() const {
    std::ifstream in(record_, std::ios::binary);
    std::vector<std::string> out;
    std::string item;
    // An empty argument is kept as an empty item; when no record was written the list is empty.
    while (std::getline(in, item, '\0'))
      out.push_back(item);
    return out;
  }

  ScopedPrefixForTesting prefix_;
  fs::path record_;
};

TEST_F(ShellOpenTest, WebUrlReachesTheOpenerAsOneArgument) {
  const std::string url = "https://example.com/a b?x=1&y=$(id);`id`|\"q\"";
  ShellOpenResult r = ShellOpen(L"https://example.com/a b?x=1&y=$(id);`id`|\"q\"", L"", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_THAT(Recorded(), ElementsAre(url));

  // Parameters are dropped for web URLs, and an upper-case scheme still counts as one.
  r = ShellOpen(L"HTTP://example.com/", L"ignored params", true);
  ASSERT_TRUE(r.ok);
  EXPECT_THAT(Recorded(), ElementsAre("HTTP://example.com/"));
}

TEST_F(ShellOpenTest, RefusesOtherSchemesAndMissingFiles) {
  // The first four stop at the scheme check with error 5; the last two name no existing file and
  // get 2.
  for (const wchar_t* target : {L"file:///etc/passwd", L"javascript:alert(1)", L"nimbrel://open",
                                L"ms-settings:", L"C:\\no\\such\\file.txt", L"relative.txt"}) {
    ShellOpenResult r = ShellOpen(target, L"", true);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, 0u);
  }
  EXPECT_FALSE(fs::exists(record_));  // the opener never ran
}

TEST_F(ShellOpenTest, DocumentGoesToTheOpenerByHostPath) {
  const fs::path doc = PrefixDir() / "drive_c" / "read me.txt";
  std::ofstream(doc) << "hello";
  chmod(doc.c_str(), 0644);
  ShellOpenResult r = ShellOpen(L"C:\\read me.txt", L"", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(Recorded(), ElementsAre(doc.string()));
}

TEST_F(ShellOpenTest, ExecutableIsStartedWithSplitParametersAndWaited) {
  unsetenv("PLATFORM_CHILD_RECORD");
  const fs::path out = prefix_.path() / "exe-args.bin";
  // The child's own command and output path come first and are not recorded; the escaped quote in
  // the last parameter arrives as a plain one.
  std::wstring params =
      L"record " + QuoteArgument(Utf8ToWide(out.string())) + L" \"two words\" x\\\"y";
  ShellOpenResult r = ShellOpen(ToWindowsPath(PLATFORM_TEST_CHILD), params, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exit_code, 0u);
  record_ = out;
  EXPECT_THAT(Recorded(), ElementsAre("two words", "x\"y"));

  r = ShellOpen(ToWindowsPath(PLATFORM_TEST_CHILD), L"exit 3", true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.exit_code, 3u);
  // Without waiting, success means only that the process started, so its code of 3 is not
  // reported.
  r = ShellOpen(ToWindowsPath(PLATFORM_TEST_CHILD), L"exit 3", false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.exit_code, std::nullopt);
}

// An archive made on Windows unpacks its Setup.exe without execute bits: it is still a program.
TEST_F(ShellOpenTest, WindowsProgramWithoutExecuteBitsRunsAndReportsItsExitCode) {
  const fs::path setup = PrefixDir() / "drive_c" / "Setup.exe";
  std::ofstream(setup) << "#!/bin/sh\nexit 7\n";
  ASSERT_EQ(chmod(setup.c_str(), 0644), 0);
  unsetenv("NIMBREL_OPENER");  // no desktop opener: a document would fail with 1155
  ShellOpenResult r = ShellOpen(L"C:\\Setup.exe", L"--install \"1\"", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exit_code, 7u);
  // PLATFORM_CHILD_RECORD is still set, so a run of the test child as opener would have left this
  // file.
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace platform
