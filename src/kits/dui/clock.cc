/*
 * Holds the process-wide clock pointer and the fake clock that tests can put in its place. Readers
 * go through Clock::Current, and FakeClock::Advance moves the time and then wakes the registered
 * loops.
 */
#include "src/kits/dui/clock.h"

#include <atomic>

#include "src/kits/dui/mailbox.h"

namespace dui {

namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

RealClock g_real_clock;
std::atomic<Clock*> g_clock{&g_real_clock};

}  // namespace

Clock& Clock::Current() {
  return *g_clock.load();
}

FakeClock::FakeClock() : now_(std::chrono::steady_clock::now()) {}

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void FakeClock::WatchForWake(std::shared_ptr<Waker> waker) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(wakers_, [](const std::weak_ptr<Waker>& w) { return w.expired(); });
  for (const auto& w : wakers_) {
    if (w.lock() == waker)
      return;
  }
  wakers_.push_back(waker);
}

void FakeClock::Advance(std::chrono::milliseconds delta) {
  // Wakers are collected as strong references under the lock but woken after it is released, so a
  // Wake that calls Now does not deadlock on the mutex.
  std::vector<std::shared_ptr<Waker>> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += delta;
    for (const auto& w : wakers_) {
      if (auto waker = w.lock())
        wake.push_back(std::move(waker));
    }
  }
  for (auto& waker : wake)
    waker->Wake();
}

// Null selects the real clock. Nested scopes must end in reverse order, since each restores the
// pointer it replaced.
ScopedClockForTesting::ScopedClockForTesting(Clock* clock)
    : previous_(g_clock.exchange(clock ? clock : &g_real_clock)) {}

ScopedClockForTesting::~ScopedClockForTesting() {
  g_clock.store(previous_);
}

}  // namespace dui
