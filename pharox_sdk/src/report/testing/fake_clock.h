#pragma once
// A clock that moves only when the test says so; both wall and monotonic time advance together.
#include <atomic>
#include <chrono>

#include "pharox_sdk/src/report/clock.h"

namespace pharox {

class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t start_millis = 1700000000000) : millis_(start_millis) {}
  int64_t NowMillis() const override { return millis_.load(); }
  std::chrono::steady_clock::time_point MonotonicNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(millis_.load()));
  }
  void Advance(std::chrono::milliseconds by) { millis_ += by.count(); }
  void AdvanceSeconds(int64_t seconds) { millis_ += seconds * 1000; }

 private:
  std::atomic<int64_t> millis_;
};

}  // namespace pharox
