/*
 * Supplies wall time in milliseconds since the epoch, and a monotonic time point that clock
 * adjustments do not move.
 */
#include "pharox_sdk/src/report/clock.h"

namespace pharox {

int64_t SystemClock::NowMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point SystemClock::MonotonicNow() const {
  return std::chrono::steady_clock::now();
}

Clock* DefaultClock() {
  // Built on the first call, thread-safely; callers must not delete it.
  static SystemClock clock;
  return &clock;
}

}  // namespace pharox
