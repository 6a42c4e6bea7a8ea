#include "src/common/net/net_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace net {

namespace {

// Read at every request: cheap next to one, and a test can set it for a while.
long TestCapMs() {
  const char* v = std::getenv("NIMBREL_NET_TIME_LIMIT_MS");
  if (!v || !*v)
    return 0L;
  char* end = nullptr;
  long ms = std::strtol(v, &end, 10);
  return end && *end == '\0' && ms > 0 ? ms : 0L;
}

using Clock = std::chrono::steady_clock;
thread_local Clock::time_point t_deadline = Clock::time_point::max();

}  // namespace

ScopedRequestDeadline::ScopedRequestDeadline(Clock::time_point deadline) : previous_(t_deadline) {
  t_deadline = std::min(t_deadline, deadline);
}

ScopedRequestDeadline::~ScopedRequestDeadline() {
  t_deadline = previous_;
}

long BoundByDeadline(long whole_exchange_ms) {
  if (t_deadline == Clock::time_point::max())
    return whole_exchange_ms;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(t_deadline - Clock::now()).count();
  const long remaining = static_cast<long>(std::max<int64_t>(1, left));
  return whole_exchange_ms > 0 ? std::min(whole_exchange_ms, remaining) : remaining;
}

long CapMs(long ms) {
  const long cap = TestCapMs();
  if (cap == 0)
    return ms;
  return ms <= 0 ? cap : std::min(ms, cap);
}

TimeLimits GetTimeLimits() {
  TimeLimits t;
  t.connect = std::chrono::milliseconds(CapMs(static_cast<long>(t.connect.count())));
  t.stall = std::chrono::milliseconds(CapMs(static_cast<long>(t.stall.count())));
  t.answer = std::chrono::milliseconds(CapMs(static_cast<long>(t.answer.count())));
  return t;
}

void ApplyTimeLimits(CURL* curl, long low_speed_bytes, long whole_exchange_ms) {
  const TimeLimits t = GetTimeLimits();
  // The connect limit covers the name lookup too; libcurl resolves on its own thread, so a
  // lookup that hangs is abandoned in time.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes);
  // Whole seconds only; a test cap below one second still gives one.
  const long stall_s = std::max(1L, static_cast<long>(t.stall.count() / 1000));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_s);
  const long whole = BoundByDeadline(whole_exchange_ms > 0 ? CapMs(whole_exchange_ms) : 0);
  if (whole > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, whole);
}

}  // namespace net
