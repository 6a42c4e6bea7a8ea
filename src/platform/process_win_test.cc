// Processes on the real Win32 API: the test child is a Windows program started with
// CreateProcessW; its C runtime splits the command line, so the argv it records shows whether our
// command-line rules are the ones Windows programs use.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/testing/win_test_util.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using testing::ChildPath;
using ::testing::ElementsAreArray;
using testing::ScratchDir;
namespace fs = std::filesystem;

std::vector<std::string> ReadRecord(const std::wstring& file) {
  std::ifstream in(fs::path(file), std::ios::binary);
  std::vector<std::string> out;
  std::string item;
  while (std::getline(in, item, '\0'))
    out.push_back(item);
  return out;
}

std::wstring ChildCommand(const std::wstring& tail) {
  return QuoteArgument(ChildPath()) + L" " + tail;
}

TEST(ProcessWinTest, StartsWaitsAndReportsExitCode) {
  for (uint32_t code : {0u, 3u, 255u, 1000u, 70000u}) {
    uint32_t error = 1;
    auto p = StartProcess(ChildPath(), ChildCommand(L"exit " + std::to_wstring(code)), {}, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(error, 0u);
    EXPECT_GT(p->pid(), 0);
    EXPECT_EQ(p->WaitForever(), code);
    EXPECT_EQ(p->Wait(std::chrono::milliseconds(0)), code);  // asked again: the same answer
  }
}

// What the child's C runtime makes of each command line must be what SplitCommandLine says, for
// lines our own QuoteArgument writes and for hand-written ones.
TEST(ProcessWinTest, ChildSeesTheArgvWeSplitAndQuote) {
  ScratchDir dir(L"argv");
  const std::wstring record = dir.File(L"argv.bin");
  const std::wstring quoted[] = {
      L"plain",   L"",        L"two words",     L"tab\there",
      L"q\"uote", L"trail\\", L"trail space\\", L"\\\\server\\share dir\\",
      L"a\\\"b",  L"\"\""};
  std::wstring line = ChildCommand(L"record " + QuoteArgument(record));
  std::vector<std::string> expected;
  for (const std::wstring& a : quoted) {
    line += L" " + QuoteArgument(a);
    expected.push_back(WideToUtf8(a));
  }
  auto p = StartProcess(L"", line, {}, nullptr);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->WaitForever(), 0u);
  EXPECT_THAT(ReadRecord(record), ElementsAreArray(expected));

  // A run of quotes is where C runtimes differ: msvcrt.dll (which mingw-w64 programs use, as Wine
  // implements it) keeps a quoted part open after "", where the newer rules that SplitCommandLine
  // follows close it. QuoteArgument never writes such runs.
  struct Tail {
    const wchar_t* tail;
    std::vector<std::string> msvcrt;  // empty: the same as SplitCommandLine
  } tails[] = {
      {L"a  b\tc ", {}},
      {L"\"a b\" c", {}},
      {L"x\"y z\"w", {}},
      {L"a\\b c\\\\d e\\\\\\f", {}},
      {L"\"a\\b\" \"c\\\\\"", {}},
      {L"\\\"a \\\\\"b c\"", {}},
      {L"\"x\\\" y\" z", {}},
      {L"a\"\"b c", {}},
      {L"\"open", {}},
      {L"a\"\"\"b c", {"a\"b c"}},
      {L"\"a\"\"b c\"", {"a\"b c"}},
      {L"\"a\"\"\" b\" c", {"a\"", "b c"}},
  };
  for (const Tail& c : tails) {
    const std::wstring l = ChildCommand(L"record " + QuoteArgument(record) + L" " + c.tail);
    std::vector<std::string> want = c.msvcrt;
    if (want.empty()) {
      std::vector<std::wstring> split = SplitCommandLine(l);
      for (size_t i = 3; i < split.size(); ++i)
        want.push_back(WideToUtf8(split[i]));
    }
    auto child = StartProcess(L"", l, {}, nullptr);
    ASSERT_TRUE(child);
    ASSERT_EQ(child->WaitForever(), 0u);
    EXPECT_THAT(ReadRecord(record), ElementsAreArray(want)) << WideToUtf8(c.tail);
  }
}

TEST(ProcessWinTest, WorkingDirAndHostArgv) {
  ScratchDir dir(L"cwd");
  StartOptions options;
  options.working_dir = dir.path();
  // A relative file name lands in the working folder.
  auto p = StartProcess(ChildPath(), ChildCommand(L"record rel.bin one"), options, nullptr);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->WaitForever(), 0u);
  EXPECT_THAT(ReadRecord(dir.File(L"rel.bin")), ElementsAreArray({"one"}));

  const std::wstring record = dir.File(L"host.bin");
  const std::vector<std::string> argv = {"child", "record", WideToUtf8(record), "a b", "q\"x", ""};
  auto h = StartHostProcess(ChildPath(), argv, {}, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->WaitForever(), 0u);
  EXPECT_THAT(ReadRecord(record), ElementsAreArray({"a b", "q\"x", ""}));
}

TEST(ProcessWinTest, ReportsWin32Errors) {
  ScratchDir dir(L"errors");
  const std::wstring not_a_program = dir.File(L"notes.exe");
  std::ofstream(fs::path(not_a_program)) << "this is no program\n";
  struct Case {
    std::wstring app;
    std::wstring working_dir;
    uint32_t error;
  } cases[] = {
      {dir.File(L"missing.exe"), L"", ERROR_FILE_NOT_FOUND},
      {not_a_program, L"", ERROR_BAD_EXE_FORMAT},
      {ChildPath(), dir.File(L"no-such-dir"), ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    uint32_t error = 0;
    StartOptions options;
    options.working_dir = c.working_dir;
    EXPECT_FALSE(StartProcess(c.app, QuoteArgument(c.app) + L" exit 0", options, &error));
    EXPECT_EQ(error, c.error) << WideToUtf8(c.app);
  }
}

TEST(ProcessWinTest, WaitTimesOutAndTerminateReports137) {
  auto p = StartProcess(ChildPath(), ChildCommand(L"sleep 60000"), {}, nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_TRUE(p->Terminate());
  EXPECT_EQ(p->WaitForever(), 137u);
  EXPECT_FALSE(p->Terminate());  // already ended
}

TEST(ProcessWinTest, SnapshotFindsChildByCaseInsensitiveName) {
  auto p = StartProcess(ChildPath(), ChildCommand(L"sleep 60000"), {}, nullptr);
  ASSERT_TRUE(p);
  bool found = false;
  for (const ProcessEntry& e : SnapshotProcesses()) {
    if (e.pid == p->pid()) {
      found = true;
      EXPECT_TRUE(EqualsIgnoreCase(e.exe_name, L"platform_test_child.exe"))
          << WideToUtf8(e.exe_name);
      EXPECT_EQ(e.parent_pid, static_cast<pid_t>(GetCurrentProcessId()));
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(IsProcessRunning(L"PLATFORM_TEST_CHILD.EXE"));
  EXPECT_FALSE(IsProcessRunning(L"no-such-program.exe"));
  p->Terminate();
  p->WaitForever();
  for (const ProcessEntry& e : SnapshotProcesses())
    EXPECT_NE(e.pid, p->pid());
  EXPECT_EQ(GetCurrentProcessId(), ::GetCurrentProcessId());
}

// Only the standard streams reach a child: an inheritable handle of ours must not.
TEST(ProcessWinTest, ChildrenGetOnlyTheStandardStreams) {
  ScratchDir dir(L"inherit");
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE held = CreateFileW(dir.File(L"held.txt").c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto p = StartProcess(ChildPath(), ChildCommand(L"sleep 60000"), {}, nullptr);
  ASSERT_TRUE(p);
  CloseHandle(held);
  // Our handle shares nothing, so with the child holding no copy the file can be opened again.
  HANDLE again = CreateFileW(dir.File(L"held.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the child inherited the file handle";
  if (again != INVALID_HANDLE_VALUE)
    CloseHandle(again);
  p->Terminate();
  p->WaitForever();
}

}  // namespace
}  // namespace platform
