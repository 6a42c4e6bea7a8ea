#pragma once
// Time sources of the store and the transport, injectable so tests can drive time.
#include <chrono>
#include <cstdint>

namespace pharox {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock.
  virtual int64_t NowMillis() const = 0;
  int64_t NowSeconds() const { return NowMillis() / 1000; }
  // Monotonic clock, for intervals.
  virtual std::chrono::steady_clock::time_point MonotonicNow() const = 0;
};

class SystemClock : public Clock {
 public:
  int64_t NowMillis() const override;
  std::chrono::steady_clock::time_point MonotonicNow() const override;
};

// The process's system clock.
Clock* DefaultClock();

}  // namespace pharox
