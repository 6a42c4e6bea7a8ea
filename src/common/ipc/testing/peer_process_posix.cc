// Peer processes on Linux: fork and exec (optionally as another user), SIGTERM to stop.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "src/common/ipc/testing/peer_process.h"

namespace ipc::testing {

using namespace std::chrono_literals;

// The argument array is built before the fork, since allocating memory in the child is not
// async-signal-safe. Its pointers refer to the strings in all, which must not change afterwards. A
// failed exec still returns an object here; it shows up as exit code 127 in Wait.
std::unique_ptr<PeerProcess> PeerProcess::Start(const std::vector<std::string>& args, int as_uid) {
  std::vector<std::string> all = {IPC_TEST_PEER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0)
    return nullptr;
  // The uid goes last: without root the child could no longer change its groups or gid.
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (as_uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(as_uid) != 0 || setuid(as_uid) != 0)) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return std::unique_ptr<PeerProcess>(new PeerProcess(pid));
}

// Once reaped, the pid may belong to another process, so it is not signalled again.
PeerProcess::~PeerProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls with WNOHANG, at least once even for a zero timeout. A peer killed by SIGKILL (9) gives
// 137. The code can be fetched once; a later waitpid fails and gives nullopt.
std::optional<int> PeerProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::optional<int> PeerProcess::Terminate(std::chrono::milliseconds timeout) {
  kill(pid_, SIGTERM);
  return Wait(timeout);
}

}  // namespace ipc::testing
