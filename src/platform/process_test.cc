#include "src/platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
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
    std::wstring line = L"prog " + QuoteArgument(a);
    EXPECT_THAT(SplitCommandLine(line), ElementsAre(L"prog", a)) << WideToUtf8(line);
  }
  EXPECT_EQ(QuoteArgument(L"plain"), L"plain");
  EXPECT_EQ(QuoteArgument(L"a b"), L"\"a b\"");
}

class ProcessTest : public ::testing::Test {
 protected:
  std::wstring ChildPath() const { return ToWindowsPath(PLATFORM_TEST_CHILD); }
  std::wstring ChildCommand(const std::wstring& tail) const {
    return QuoteArgument(ChildPath()) + L" " + tail;
  }
  static std::vector<std::string> ReadRecord(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    std::string item;
    while (std::getline(in, item, '\0'))
      out.push_back(item);
    return out;
  }

  ScopedPrefixForTesting prefix_;
};

TEST_F(ProcessTest, StartsWaitsAndReportsExitCode) {
  uint32_t error = 99;
  auto p = StartProcess(ChildPath(), ChildCommand(L"exit 42"), {}, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(p->WaitForever(), 42u);
  EXPECT_EQ(p->Wait(std::chrono::milliseconds(0)), 42u);  // stays known after reaping
}

TEST_F(ProcessTest, PassesArgvExactlyAndUsesWorkingDir) {
  const std::filesystem::path dir = prefix_.path() / "work dir";
  std::filesystem::create_directories(dir);
  const std::wstring tricky[] = {L"a b", L"", L"q\"uote", L"back\\\\", L"\u00fcber", L"$HOME;|&"};
  std::wstring line = ChildCommand(L"record out.bin");
  for (const std::wstring& a : tricky)
    line += L" " + QuoteArgument(a);
  StartOptions options;
  options.working_dir = ToWindowsPath(dir);
  uint32_t error = 0;
  // No application name: the first argument names the program.
  auto p = StartProcess(L"", line, options, &error);
  ASSERT_TRUE(p) << error;
  ASSERT_EQ(p->WaitForever(), 0u);
  std::vector<std::string> expected;
  for (const std::wstring& a : tricky)
    expected.push_back(WideToUtf8(a));
  EXPECT_EQ(ReadRecord(dir / "out.bin"), expected);
}

TEST_F(ProcessTest, ReportsWin32ErrorsForMissingAndNonExecutableFiles) {
  uint32_t error = 0;
  EXPECT_FALSE(StartProcess(L"C:\\nowhere\\missing.exe", L"missing.exe", {}, &error));
  EXPECT_EQ(error, 2u);

  const std::filesystem::path doc = PrefixDir() / "drive_c" / "doc.txt";
  std::ofstream(doc) << "text";
  chmod(doc.c_str(), 0644);
  EXPECT_FALSE(StartProcess(L"C:\\doc.txt", L"doc.txt", {}, &error));
  EXPECT_EQ(error, 5u);

  StartOptions bad_dir;
  bad_dir.working_dir = L"C:\\no such dir";
  EXPECT_FALSE(StartProcess(ChildPath(), ChildCommand(L"exit 0"), bad_dir, &error));
  EXPECT_NE(error, 0u);
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateReportsSignal) {
  auto p = StartProcess(ChildPath(), ChildCommand(L"sleep 30000"), {}, nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_TRUE(p->Terminate());
  EXPECT_EQ(p->Wait(std::chrono::seconds(10)), 128u + 9u);
  EXPECT_FALSE(p->Terminate());  // already collected: never signals a reused pid
}

TEST_F(ProcessTest, SnapshotFindsChildByCaseInsensitiveName) {
  auto p = StartProcess(ChildPath(), ChildCommand(L"sleep 30000"), {}, nullptr);
  ASSERT_TRUE(p);
  const std::wstring name = WindowsBaseName(ChildPath());
  std::wstring upper = FoldCase(name);
  ASSERT_NE(upper, name);  // the check below must really differ in case

  bool found = false;
  for (const ProcessEntry& e : SnapshotProcesses()) {
    if (e.pid == p->pid()) {
      found = true;
      EXPECT_EQ(e.exe_name, name);
      EXPECT_EQ(e.parent_pid, getpid());
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(IsProcessRunning(upper));
  EXPECT_FALSE(IsProcessRunning(L"no-such-program.exe"));

  p->Terminate();
  p->WaitForever();
  for (const ProcessEntry& e : SnapshotProcesses())
    EXPECT_NE(e.pid, p->pid());
}

TEST(ProcessIdsTest, MatchTheKernelIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
}

}  // namespace
}  // namespace platform
