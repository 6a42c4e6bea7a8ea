/*
 * Starts peers for the tests and polls the files they write. StartReceiver turns the options into
 * command line flags and returns once the ready file exists, which the peer creates after
 * registering its handlers; the tests then watch the peer's out file through WaitForLines.
 */
#include "src/common/ipc/testing/peer_process.h"

#include <fstream>
#include <thread>

namespace ipc::testing {

using namespace std::chrono_literals;

std::unique_ptr<ReceiverPeer> StartReceiver(const std::filesystem::path& dir,
                                            const ReceiverOptions& options) {
  // Keeps the file names of several peers of one type apart. It restarts at 0 in each test
  // program, so an old ready file in dir would end the wait below too early.
  static int serial = 0;
  const std::string tag = "peer" + std::to_string(options.type) + "-" + std::to_string(serial++);
  auto peer = std::make_unique<ReceiverPeer>();
  peer->out = dir / (tag + ".out");
  const std::filesystem::path ready = dir / (tag + ".ready");
  std::vector<std::string> args = {"receive", "--type=" + std::to_string(options.type),
                                   "--out=" + peer->out.string(), "--ready=" + ready.string()};
  // The flag is left out when empty, because the peer takes any scope other than "global" as
  // local.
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
    // Wait(0ms) holds a value once the peer has ended, even with code 0, so an early exit does not
    // use up the 10 seconds.
    if (std::chrono::steady_clock::now() > deadline || peer->process->Wait(0ms))
      return nullptr;
    std::this_thread::sleep_for(5ms);
  }
  peer->pid = peer->process->pid();
  return peer;
}

// On a timeout the result is -1, and the destructor of process ends the peer.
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

// Each round reads the whole file again, so done sees all lines so far. It runs at least once,
// even with a zero timeout.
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
