/*
 * Runs an Xvfb child process, learns its display number through a pipe and names that display in
 * DISPLAY for this process. The parent reads the number up to the newline before it touches the
 * environment. Destruction ends and reaps the server first, then puts the former DISPLAY back, or
 * removes the variable if there was none.
 */
#include "src/kits/dui/testing/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace dui::testing {

namespace {

std::string FindXvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / "Xvfb";
    if (access(p.c_str(), X_OK) == 0)
      return p.string();
  }
  return "";
}

}  // namespace

bool ScopedXvfb::Available() {
  return !FindXvfb().empty();
}

bool ScopedXvfb::Start(bool reset_when_idle) {
  std::string xvfb = FindXvfb();
  if (xvfb.empty())
    return false;
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    // With reset_when_idle, the null in place of "-noreset" already ends the argument list.
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
          "-nolisten", "tcp", reset_when_idle ? static_cast<char*>(nullptr) : "-noreset",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's copy of the write end must go, or a child that exits early would not show as end
  // of file and the poll would wait out its ten seconds.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n')
      break;
    number += c;
  }
  close(fds[0]);
  if (number.empty())
    return false;
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    had_display_ = true;
    old_display_ = old;
  }
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void ScopedXvfb::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

ScopedXvfb::~ScopedXvfb() {
  Kill();
  if (!display_.empty()) {
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
}

}  // namespace dui::testing
