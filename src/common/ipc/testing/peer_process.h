#pragma once
// Starts ipc_test_peer as a separate process (optionally as another user) for the multi-process
// tests, and reads what its handlers wrote. On Windows the peer is a Windows program started with
// CreateProcessW from beside the test program, and it is asked to stop through a named event.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/common/ipc/messages.h"
#include "src/platform/process.h"

namespace ipc::testing {

class PeerProcess {
 public:
  // as_uid >= 0: the child drops to that uid (and gid) before exec; needs root (Linux only).
  static std::unique_ptr<PeerProcess> Start(const std::vector<std::string>& args, int as_uid = -1);
  ~PeerProcess();

  pid_t pid() const { return pid_; }
  // Exit code (128 + signal when killed); nullopt when it did not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGTERM (on Windows: its stop event), then Wait.
  std::optional<int> Terminate(std::chrono::milliseconds timeout);

 private:
#ifdef _WIN32
  explicit PeerProcess(std::unique_ptr<platform::Process> process);
  std::unique_ptr<platform::Process> process_;
#else
  explicit PeerProcess(pid_t pid) : pid_(pid) {}
#endif
  pid_t pid_;
  bool reaped_ = false;
};

struct ReceiverOptions {
  int type = 0;
  std::string scope;        // "global", "local" or "" (by elevation)
  std::vector<int> handle;  // message ids with a handler
  std::string respond;      // "QUERY_ID:JSON" or ""
};

// A receiving peer that has finished its IPC init.
struct ReceiverPeer {
  std::unique_ptr<PeerProcess> process;
  std::filesystem::path out;
  pid_t pid = 0;
};

// Starts the peer in `dir` and waits for its ready file; nullptr when it does not get ready.
std::unique_ptr<ReceiverPeer> StartReceiver(const std::filesystem::path& dir,
                                            const ReceiverOptions& options);

// Runs a sending peer to its end; its exit code, or -1.
int RunPeer(const std::vector<std::string>& args, int as_uid = -1);

// The JSON lines of the file (broken lines skipped).
std::vector<Json> ReadLines(const std::filesystem::path& file);
// Polls the file until `done` holds for its lines or the timeout passes.
bool WaitForLines(const std::filesystem::path& file,
                  const std::function<bool(const std::vector<Json>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace ipc::testing
