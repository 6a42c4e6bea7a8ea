/*
 * Blocks SIGTERM and SIGINT, then takes one with sigwait, so a request that arrives between the
 * two calls stays pending instead of killing the process.
 */
#include <signal.h>

#include "src/common/ipc/testing/peer_stop.h"

namespace ipc::testing {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void PrepareForStopRequest() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
}

void WaitForStopRequest() {
  sigset_t set = StopSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace ipc::testing
