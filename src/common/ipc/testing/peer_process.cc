#include "src/common/ipc/testing/peer_process.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace ipc::testing {

using namespace std::chrono_literals;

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

PeerProcess::~PeerProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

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

std::unique_ptr<ReceiverPeer> StartReceiver(const std::filesystem::path& dir,
                                            const ReceiverOptions& options) {
  static int serial = 0;
  const std::string tag = "peer" + std::to_string(options.type) + "-" + std::to_string(serial++);
  auto peer = std::make_unique<ReceiverPeer>();
  peer->out = dir / (tag + ".out");
  const std::filesystem::path ready = dir / (tag + ".ready");
  std::vector<std::string> args = {"receive", "--type=" + std::to_string(options.type),
                                   "--out=" + peer->out.string(), "--ready=" + ready.string()};
  if (!options.scope.empty())
    args.push_back("--scope=" + options.scope);
  std::string ids;
  for (int id : options.handle)
    ids += (ids.empty() ? "" : ",") + std::to_string(id);
  if (!ids.empty())
    args.push_back("--handle=" + ids);
  if (!options.respond.empty())
    args.push_back("--respond=" + options.respond);
  peer->process = PeerProcess::Start(args);
  if (!peer->process)
    return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(ready)) {
    if (std::chrono::steady_clock::now() > deadline || peer->process->Wait(0ms))
      return nullptr;
    std::this_thread::sleep_for(5ms);
  }
  peer->pid = peer->process->pid();
  return peer;
}

int RunPeer(const std::vector<std::string>& args, int as_uid) {
  auto process = PeerProcess::Start(args, as_uid);
  if (!process)
    return -1;
  return process->Wait(20s).value_or(-1);
}

std::vector<Json> ReadLines(const std::filesystem::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    try {
      lines.push_back(Json::parse(line));
    } catch (const std::exception&) {
      // a line still being written
    }
  }
  return lines;
}

bool WaitForLines(const std::filesystem::path& file,
                  const std::function<bool(const std::vector<Json>&)>& done,
                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done(ReadLines(file)))
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace ipc::testing
