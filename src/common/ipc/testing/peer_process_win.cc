// Peer processes on Windows: CreateProcessW of ipc_test_peer.exe from beside the test program;
// a stop is asked for through the peer's named event, as SIGTERM does on Linux.
#include <windows.h>

#include "src/common/ipc/testing/peer_process.h"
#include "src/common/ipc/testing/peer_stop.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace ipc::testing {

namespace {

std::wstring PeerPath() {
  return platform::JoinWindowsPath(platform::WindowsDirName(platform::GetModuleFileNameW()),
                                   L"ipc_test_peer.exe");
}

}  // namespace

PeerProcess::PeerProcess(std::unique_ptr<platform::Process> process)
    : process_(std::move(process)), pid_(process_->pid()) {}

std::unique_ptr<PeerProcess> PeerProcess::Start(const std::vector<std::string>& args, int as_uid) {
  if (as_uid >= 0)
    return nullptr;  // no other users to become here
  const std::wstring exe = PeerPath();
  std::wstring command_line = platform::QuoteArgument(exe);
  for (const std::string& a : args)
    command_line += L" " + platform::QuoteArgument(platform::Utf8ToWide(a));
  uint32_t error = 0;
  auto process = platform::StartProcess(exe, command_line, {}, &error);
  if (!process)
    return nullptr;
  return std::unique_ptr<PeerProcess>(new PeerProcess(std::move(process)));
}

PeerProcess::~PeerProcess() {
  if (!reaped_) {
    process_->Terminate();
    process_->Wait(std::chrono::seconds(10));
  }
}

std::optional<int> PeerProcess::Wait(std::chrono::milliseconds timeout) {
  std::optional<uint32_t> code = process_->Wait(timeout);
  if (!code)
    return std::nullopt;
  reaped_ = true;
  return static_cast<int>(*code);
}

std::optional<int> PeerProcess::Terminate(std::chrono::milliseconds timeout) {
  HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, PeerStopEventName(pid_).c_str());
  if (stop) {
    SetEvent(stop);
    CloseHandle(stop);
  } else {
    process_->Terminate();
  }
  return Wait(timeout);
}

}  // namespace ipc::testing
