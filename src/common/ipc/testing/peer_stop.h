#pragma once
// How ipc_test_peer waits to be told to stop: SIGTERM on Linux, a named event on Windows.
#include <sys/types.h>

#include <string>

namespace ipc::testing {

// Before any thread starts: makes the stop request catchable (blocks the signals, or creates
// the event).
void PrepareForStopRequest();
// Blocks until the stop request comes.
void WaitForStopRequest();

#ifdef _WIN32
// The event that stops the peer with this process id.
std::wstring PeerStopEventName(pid_t pid);
#endif

}  // namespace ipc::testing
