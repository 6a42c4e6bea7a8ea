/*
 * These tests run a real child program through StartProcess and check what can be observed from
 * outside: exit codes, Win32 error numbers, /proc entries, file modes and open descriptors. The
 * fixture turns the child's host path into a Windows path and builds command lines whose first
 * word after the program tells the child what to do, such as exit, sleep, record or list-fds.
 * Children that report more than an exit code write to a file, which a test reads only after
 * WaitForever has returned. Tests that leave a child sleeping kill it themselves, so that it does
 * not run on after them.
 */
#include "src/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

class ProcessTest : public ::testing::Test {
 protected:
  std::wstring ChildPath() const { return ToWindowsPath(PLATFORM_TEST_CHILD); }
  // Only the program path is quoted here. The tail is appended as it stands, so a caller must pass
  // each argument that holds blanks or quotes through QuoteArgument first.
  std::wstring ChildCommand(const std::wstring& tail) const {
    return QuoteArgument(ChildPath()) + L" " + tail;
  }
  // Splits at NUL bytes because an argument can hold blanks but never a NUL. Two NULs in a row
  // yield an empty item, which keeps empty arguments visible; a file that cannot be opened yields
  // an empty vector.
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
  // Starts at a value other than 0, so the check for 0 below proves that a successful start writes
  // the error.
  uint32_t error = 99;
  auto p = StartProcess(ChildPath(), ChildCommand(L"exit 42"), {}, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(p->WaitForever(), 42u);
  EXPECT_EQ(p->Wait(std::chrono::milliseconds(0)), 42u);  // stays known after reaping
}

// Closing the handle of a running child leaves no thread behind to wait for it, and the child's
// status is still collected once it has ended (no zombie for the rest of the run).
TEST_F(ProcessTest, AbandonedChildNeedsNoThreadAndIsCollected) {
  // Taken before the first start, so a helper thread created by the start or by the abandonment
  // would show up in the comparison.
  const size_t threads = LiveThreadCount();
  uint32_t error = 0;
  auto first = StartProcess(ChildPath(), ChildCommand(L"sleep 100"), {}, &error);
  ASSERT_TRUE(first) << error;
  const pid_t pid = first->pid();
  first.reset();
  EXPECT_EQ(LiveThreadCount(), threads);
  // Long enough for the first child to end. Nobody waits for it in the meantime, so it stays a
  // zombie until AbandonChild runs again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The next abandonment collects the ended one.
  auto second = StartProcess(ChildPath(), ChildCommand(L"sleep 5000"), {}, &error);
  ASSERT_TRUE(second) << error;
  const pid_t second_pid = second->pid();
  // The second child must still be running here: the destructor reaps an ended child directly and
  // would then not call AbandonChild, which is what collects the first one.
  second.reset();
  // A zombie keeps its /proc folder until waitpid has taken its status, so a missing folder shows
  // that the status was collected.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)))
      << "the ended child is still a zombie";
  kill(second_pid, SIGKILL);
}

TEST_F(ProcessTest, PassesArgvExactlyAndUsesWorkingDir) {
  const std::filesystem::path dir = prefix_.path() / "work dir";
  std::filesystem::create_directories(dir);
  // Each argument strains a different part of quoting: a blank, an empty string, an inner quote,
  // backslashes at the end that could escape a closing quote, a non-ASCII letter, and characters a
  // shell would interpret.
  const std::wstring tricky[] = {L"a b", L"", L"q\"uote", L"back\\\\", L"\u00fcber", L"$HOME;|&"};
  std::wstring line = ChildCommand(L"record out.bin");
  for (const std::wstring& a : tricky)
    line += L" " + QuoteArgument(a);
  StartOptions options;
  // The child gets the relative name out.bin, so finding the record in this folder also proves
  // that the working directory was applied.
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
  // The .exe name leads to StartWindowsProgram, where open fails with ENOENT, which maps to 2.
  EXPECT_FALSE(StartProcess(L"C:\\nowhere\\missing.exe", L"missing.exe", {}, &error));
  EXPECT_EQ(error, 2u);

  const std::filesystem::path doc = PrefixDir() / "drive_c" / "doc.txt";
  std::ofstream(doc) << "text";
  // Sets the mode explicitly so that the umask plays no part. A .txt file is not a Windows program
  // name, so StartHostProcess refuses it for its missing execute bit with 5.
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
  // ExitCodeOf reports a death by signal as 128 plus the signal number; SIGKILL is 9, so the code
  // is 137.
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

// Archives made on Windows carry no mode bits; their programs must run all the same.
TEST_F(ProcessTest, WindowsProgramFilesRunWhateverTheirModeBits) {
  namespace fs = std::filesystem;
  const fs::path dir = PrefixDir() / "drive_c" / "unpacked";
  fs::create_directories(dir);
  const fs::path record = prefix_.path() / "script-args.txt";
  // The two scripts run through the interpreter on their "#!" line and keep their modes. notes.bat
  // has neither a "#!" line nor an ELF header, hence 193; the last case names an interpreter that
  // does not exist, so its start fails with 2.
  struct Case {
    const char* name;
    std::string content;  // empty: a copy of the ELF child program
    mode_t mode;
    std::wstring tail;
    std::optional<uint32_t> exit_code;  // nullopt: the start fails with `error`
    uint32_t error;
    // Differs from mode only for the ELF copy: 0640 & 0444 is 0440, shifted right by two gives
    // 0110, and 0640 | 0110 is 0750. Others, who may not read the file, gain no execute bit.
    mode_t mode_after;
  } cases[] = {
      {"Setup.exe", "#!/bin/sh\nexit 7\n", 0644, L"", 7, 0, 0644},
      {"run.CMD", "#!/bin/sh -e\nprintf '%s\\n' \"$0\" \"$@\" > \"$1\"\nexit 3\n", 0600,
       QuoteArgument(Utf8ToWide(record.string())) + L" \"two words\"", 3, 0, 0600},
      {"tool.exe", "", 0640, L"exit 5", 5, 0, 0750},
      {"notes.bat", "echo this is no program\n", 0644, L"", std::nullopt, 193, 0644},
      {"missing-interpreter.exe", "#!/no/such/shell\n", 0644, L"", std::nullopt, 2, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    if (c.content.empty()) {
      fs::copy_file(PLATFORM_TEST_CHILD, file, fs::copy_options::overwrite_existing);
    } else {
      // The temporary stream closes at the end of the statement, so the content is complete before
      // the file is started.
      std::ofstream(file, std::ios::binary) << c.content;
    }
    // copy_file also copies the permissions of the child program, so the execute bits have to be
    // taken away again here.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    const std::wstring app = L"C:\\unpacked\\" + Utf8ToWide(c.name);
    std::wstring line = QuoteArgument(app);
    if (!c.tail.empty())
      line += L" " + c.tail;
    uint32_t error = 0;
    auto p = StartProcess(app, line, {}, &error);
    if (c.exit_code) {
      ASSERT_TRUE(p) << error;
      EXPECT_EQ(p->WaitForever(), *c.exit_code);
    } else {
      EXPECT_FALSE(p);
      EXPECT_EQ(error, c.error);
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
  }
  // The script saw itself by its host path, then its arguments, as the kernel passes them.
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  EXPECT_THAT(lines, ElementsAre((dir / "run.CMD").string(), record.string(), "two words"));
  // Runnable is judged by name or execute bit, not by content: notes.bat counts although starting
  // it failed with 193. A folder never counts.
  EXPECT_TRUE(IsRunnableFile(dir / "notes.bat"));
  EXPECT_FALSE(IsRunnableFile(PrefixDir() / "drive_c"));
}

// Whatever this process has open without close-on-exec (a library's file, a socket, a pipe), a
// child starts with the standard streams only.
TEST_F(ProcessTest, ChildrenGetOnlyTheStandardStreams) {
  const int file = open("/dev/null", O_RDONLY);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Descriptors below 3 would be taken for standard streams by the checks below, so the test
  // requires these to lie above them.
  ASSERT_GE(file, 3);
  ASSERT_GE(sock, 3);
  auto fds_of = [](const std::filesystem::path& list) {
    std::ifstream in(list);
    std::vector<int> fds;
    for (int fd; in >> fd;)
      fds.push_back(fd);
    return fds;
  };
  for (bool hide_output : {false, true}) {
    const std::filesystem::path list = prefix_.path() / "fds.txt";
    // Without this, the second round could read the list left by the first.
    std::filesystem::remove(list);
    StartOptions options;
    options.hide_output = hide_output;
    auto p = StartProcess(ChildPath(),
                          ChildCommand(L"list-fds " + QuoteArgument(Utf8ToWide(list.string()))),
                          options, nullptr);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->WaitForever(), 0u);
    for (int fd : fds_of(list))
      EXPECT_LT(fd, 3) << "hide_output " << hide_output;
    // The loop above passes when there is nothing to look at, so an empty or missing list must
    // fail separately.
    EXPECT_FALSE(fds_of(list).empty());
  }
  // Commands run for their output too.
  const std::filesystem::path list = prefix_.path() / "captured-fds.txt";
  ASSERT_TRUE(
      RunCommandCapture(ChildCommand(L"list-fds " + QuoteArgument(Utf8ToWide(list.string())))));
  EXPECT_FALSE(fds_of(list).empty());
  for (int fd : fds_of(list))
    EXPECT_LT(fd, 3);
  for (int fd : {file, sock, pipe_fds[0], pipe_fds[1]})
    close(fd);
}

// Needs neither a child nor a prefix, so it does without the fixture.
TEST(ProcessIdsTest, MatchTheKernelIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
}

}  // namespace
}  // namespace platform
