#pragma once
// The time source of timers and the UI loop. Real time by default; tests install a fake one so
// that a long timer comes due without waiting.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace dui {

class Waker;

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // False when time only moves on request: the loop must then not sleep towards a timer.
  virtual bool IsReal() const { return true; }
  // Loops waiting on a fake clock register to be woken when it moves.
  virtual void WatchForWake(std::shared_ptr<Waker>) {}

  // The clock in use in this process.
  static Clock& Current();
};

// Time that moves only through Advance.
class FakeClock : public Clock {
 public:
  FakeClock();
  TimePoint Now() const override;
  bool IsReal() const override { return false; }
  void WatchForWake(std::shared_ptr<Waker> waker) override;
  // Moves time forward and wakes the loops waiting on this clock. Safe from any thread.
  void Advance(std::chrono::milliseconds delta);

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  std::vector<std::weak_ptr<Waker>> wakers_;
};

// Installs a clock for the whole process for its lifetime (the previous one comes back after).
class ScopedClockForTesting {
 public:
  explicit ScopedClockForTesting(Clock* clock);
  ~ScopedClockForTesting();
  ScopedClockForTesting(const ScopedClockForTesting&) = delete;
  ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

 private:
  Clock* previous_;
};

}  // namespace dui
