/*
 * Waits on a manual-reset event named after the process id, so another process can open it by pid,
 * and a stop set before the wait is kept.
 */
#include <windows.h>

#include "src/common/ipc/testing/peer_stop.h"

namespace ipc::testing {

namespace {

HANDLE g_stop = nullptr;

}  // namespace

std::wstring PeerStopEventName(pid_t pid) {
  return L"Local\\nimbrel-ipc-test-peer-stop-" + std::to_wstring(pid);
}

void PrepareForStopRequest() {
  g_stop = CreateEventW(nullptr, TRUE, FALSE,
                        PeerStopEventName(static_cast<pid_t>(GetCurrentProcessId())).c_str());
}

void WaitForStopRequest() {
  if (g_stop)
    WaitForSingleObject(g_stop, INFINITE);
}

}  // namespace ipc::testing
