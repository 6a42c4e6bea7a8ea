/*
 * Tests SetClipboardText against a real X server: with no reachable display it must fail at the
 * open step, and on a private Xvfb its text must come back through xclip, an independent reader.
 * The X11 fixture starts the server and then points DISPLAY at it, so SetClipboardText and the
 * commands run by the tests meet on the same display. Owner processes are found by scanning /proc.
 * They come and go asynchronously, so checks on them poll with a time limit instead of looking
 * once.
 */
#include "src/platform/clipboard.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/testing/test_support.h"

namespace platform {
namespace {

using testing_support::RunCommandStdout;
using testing_support::ScopedEnvVar;

// A private Xvfb for the test; empty display() when Xvfb is not installed.
class PrivateXvfb {
 public:
  // Xvfb picks a free display number itself and writes it with a newline to the pipe, so reading
  // that line also waits for the server. On every failure display() stays empty, which makes the
  // fixture skip.
  PrivateXvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
      return;
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      // Ends the server even if the test process dies without running the destructor.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
            "320x240x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its own write end, or a child that exits early would never show up as
    // end of file and the loop would sit out its full timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty())
      display_ = ":" + number;
  }
  ~PrivateXvfb() {
    // The guard matters: pid_ is -1 when no child was started, and kill(-1) would signal every
    // process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Owner processes serving `display` (found by their name and environment).
std::vector<pid_t> OwnersOn(const std::string& display) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  // The trailing NUL, with the one put before the environment below, makes the match cover a whole
  // entry: ":5" does not match ":59", nor "XDISPLAY=:5" the variable.
  const std::string want_env = "DISPLAY=" + display + std::string(1, '\0');
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0)
      continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::string cmdline = testing_support::ReadFileText(dir + "/cmdline");
    if (cmdline != std::string("nimbrel-clipboard") + '\0')
      continue;
    std::string env = std::string(1, '\0') + testing_support::ReadFileText(dir + "/environ");
    if (env.find(std::string(1, '\0') + want_env) != std::string::npos)
      pids.push_back(pid);
  }
  if (proc)
    closedir(proc);
  return pids;
}

// Polls for about five seconds (200 rounds of 25 ms), since an owner exits some time after it
// loses the selection.
bool WaitForNoOwners(const std::string& display) {
  for (int i = 0; i < 200; ++i) {
    if (OwnersOn(display).empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// An empty target lets xclip choose its default; the timeout keeps an owner that never answers
// from hanging the test.
std::string ReadClipboard(const std::string& target = "") {
  std::string t = target.empty() ? "" : " -t " + target;
  return RunCommandStdout("timeout 10 xclip -o -selection clipboard" + t).output;
}

TEST(ClipboardTest, WithoutDisplayFailsAtOpen) {
  ScopedEnvVar display("DISPLAY", nullptr);
  ClipboardResult r = SetClipboardText("text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, ClipboardStep::kOpen);
  EXPECT_NE(r.error, 0u);
}

TEST(ClipboardTest, UnreachableDisplayFailsAtOpenAndLeavesNoOwner) {
  ScopedEnvVar display("DISPLAY", ":59871");
  ClipboardResult r = SetClipboardText("text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, ClipboardStep::kOpen);
  EXPECT_TRUE(WaitForNoOwners(":59871"));
}

class ClipboardXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty() || access("/usr/bin/xclip", X_OK) != 0)
      GTEST_SKIP() << "needs Xvfb and xclip";
    display_ = std::make_unique<ScopedEnvVar>("DISPLAY", xvfb_.display().c_str());
  }

  // Declared before display_, so it is destroyed after it: the server outlives the DISPLAY setting
  // that names it.
  PrivateXvfb xvfb_;
  std::unique_ptr<ScopedEnvVar> display_;
};

TEST_F(ClipboardXTest, TextIsServedInEveryTextTarget) {
  const std::string text = "Diagnosis Path: a/b.7z\nChannel Id: 2000\ncode-0-d0-0-d1-0-d2-0-d3-0";
  ClipboardResult r = SetClipboardText(text);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadClipboard(), text);
  EXPECT_EQ(ReadClipboard("UTF8_STRING"), text);
  EXPECT_EQ(ReadClipboard("STRING"), text);
  std::string targets = ReadClipboard("TARGETS");
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"})
    EXPECT_NE(targets.find(t), std::string::npos) << t;
}

TEST_F(ClipboardXTest, OwnerGivesWayToTheNextAndEndsWhenAnotherProgramTakesOver) {
  ASSERT_TRUE(SetClipboardText("first").ok);
  ASSERT_TRUE(SetClipboardText("второй 第二").ok);
  EXPECT_EQ(ReadClipboard(), "второй 第二");
  // The first owner lost the selection to the second and is gone; the second serves alone.
  std::vector<pid_t> owners;
  for (int i = 0; i < 200 && (owners = OwnersOn(xvfb_.display())).size() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(owners.size(), 1u);

  ASSERT_EQ(testing_support::RunShell(
                "printf other | timeout 10 xclip -i -selection clipboard >/dev/null 2>&1"),
            0);
  EXPECT_TRUE(WaitForNoOwners(xvfb_.display()));
  EXPECT_EQ(ReadClipboard(), "other");
}

// The owner lives on after the installer: it must not keep the installer's inheritable
// descriptors (a held lock file would keep a named mutex alive).
TEST_F(ClipboardXTest, OwnerKeepsNoInheritedDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // inheritable on purpose
  ASSERT_TRUE(SetClipboardText("x").ok);
  // With our own write end closed, only a copy inherited by the owner could still hold the pipe
  // open.
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // A hangup counts as an event even though only POLLIN was asked for; a leaked writer would make
  // this time out and return 0.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);  // end of file: no other writer is left
  close(fds[0]);
}

TEST_F(ClipboardXTest, EmptyTextIsServedAsEmpty) {
  ASSERT_TRUE(SetClipboardText("").ok);
  // Runs xclip directly to see its exit code: empty output alone could also come from a failed
  // read.
  auto r = RunCommandStdout("timeout 10 xclip -o -selection clipboard");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
}

}  // namespace
}  // namespace platform
