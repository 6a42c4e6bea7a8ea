#pragma once
// Background probes run on threads that the process waits for (bounded) at its end, so that no
// probe is still writing the registry or the log while the process tears down.
#include <chrono>
#include <functional>

namespace env {

// Runs `task` on a thread of its own; after WaitForProbes it is not run at all.
void StartProbeTask(std::function<void()> task);
// Refuses new probes and waits for the running ones; true when all ended in time.
bool WaitForProbes(std::chrono::milliseconds timeout);
bool ProbesRunning();

}  // namespace env
