#include "src/common/net/net_limits.h"

#include <algorithm>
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

}  // namespace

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
  if (whole_exchange_ms > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, CapMs(whole_exchange_ms));
}

}  // namespace net
